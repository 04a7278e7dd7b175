// git_manage through the official SDK client against the headless host, beside the git program's
// own `git status --porcelain=v1 -z --untracked-files=all` on the same repository in the same run
// (goal: at most 1.3x), on a repository of N files clean and with a tenth of them changed; and
// the host's peak memory while a diff at the 4 MiB cap is answered (goal: at most 4 times that
// size above idle), then a diff of a quarter of it.
//   node bench/mcp_git_manage.mjs [files...]     default: 10000 50000
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { Host, connectClient } = await import(path.resolve(here, '../ui/mcp-tests/host.mjs'));

const sizes = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [10000, 50000];
const rounds = 11;
const git = (cwd, ...args) => execFileSync('git', args, { cwd, maxBuffer: 256 << 20 });
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const peakRssMb = (pid) => Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
// Sets the process's peak resident size back to its present size; false where that is refused.
function resetPeak(pid) {
  try {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return true;
  } catch {
    return false;
  }
}

function makeRepository(dir, files) {
  fs.mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  for (let i = 0; i < files; i++) {
    const sub = path.join(dir, `d${i % 100}`);
    if (i < 100) fs.mkdirSync(sub, { recursive: true });
    fs.writeFileSync(path.join(sub, `f${i}.txt`), `file ${i}\n`);
  }
  git(dir, 'add', '-A');
  git(dir, '-c', 'user.name=b', '-c', 'user.email=b@example.com', 'commit', '-q', '-m', 'files');
}

async function compare(client, repo, label) {
  const tool = [];
  const direct = [];
  for (let round = 0; round < rounds + 1; round++) {
    let t0 = performance.now();
    git(repo, 'status', '--porcelain=v1', '-z', '--untracked-files=all');
    const g = performance.now() - t0;
    t0 = performance.now();
    const result = await client.callTool({ name: 'git_manage', arguments: { action: 'status' } });
    const h = performance.now() - t0;
    if (result.isError) throw new Error(result.content[0].text);
    if (round === 0) continue;
    direct.push(g);
    tool.push(h);
  }
  console.log(
    `  ${label.padEnd(34)} git_manage status ${median(tool).toFixed(1).padStart(8)} ms   git status ${median(direct).toFixed(1).padStart(8)} ms` +
      `   = ${(median(tool) / median(direct)).toFixed(2)}x (goal at most 1.3x)`,
  );
}

console.log(`  load ${os.loadavg()[0].toFixed(1)}`);
for (const files of sizes) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR ?? os.tmpdir(), 'brivane-git-bench-'));
  const repo = path.join(scratch, 'repo');
  makeRepository(repo, files);
  const host = new Host();
  try {
    host.writeStore('brivane-spaces', JSON.stringify([{ id: 'bench', name: 'Bench', hue: 1, pinned: false, workdir: repo }]));
    host.writeStore('brivane-active-space', '"bench"');
    const { client } = await connectClient(await host.startMcp());
    await compare(client, repo, `${files} files, clean`);
    for (let i = 0; i < files; i += 10) fs.appendFileSync(path.join(repo, `d${i % 100}`, `f${i}.txt`), 'changed\n');
    await compare(client, repo, `${files} files, ${files / 10} changed`);

    if (files === sizes[sizes.length - 1]) {
      // One file changed by more than the diff's cap (the goal's case, measured first), then by
      // a quarter of it, whose whole diff is answered.
      const big = path.join(repo, 'big.txt');
      fs.writeFileSync(big, '');
      git(repo, 'add', 'big.txt');
      git(repo, '-c', 'user.name=b', '-c', 'user.email=b@example.com', 'commit', '-q', '-m', 'big');
      for (const lines of [200000, 20000]) {
        fs.writeFileSync(big, 'a line of text that the diff will show in full\n'.repeat(lines));
        await client.callTool({ name: 'git_manage', arguments: { action: 'status' } });
        const pid = host.child.pid;
        const idle = rssMb(pid);
        // The kernel's own high-water mark, reset to the present size first, sees a peak that
        // falls between two samples; sampling remains where the reset is not allowed.
        const exact = resetPeak(pid);
        let peak = idle;
        const timer = setInterval(() => (peak = Math.max(peak, rssMb(pid))), 5);
        const t0 = performance.now();
        const result = await client.callTool({ name: 'git_manage', arguments: { action: 'diff', path: 'big.txt' } });
        const took = performance.now() - t0;
        clearInterval(timer);
        peak = Math.max(peak, exact ? peakRssMb(pid) : rssMb(pid));
        if (result.isError) throw new Error(result.content[0].text);
        const answer = result.content[0].text.length / 1048576;
        const goal = Math.min(answer, 4) * 4;
        console.log(
          `  diff of a ${(fs.statSync(big).size / 1048576).toFixed(1)} MB change (answer ${answer.toFixed(1)} MB): ` +
            `${took.toFixed(0)} ms, host peak RSS ${(peak - idle).toFixed(1)} MB above idle (goal at most ${goal.toFixed(1)} MB)` +
            `${exact ? '' : ' (sampled every 5 ms)'}   load ${os.loadavg()[0].toFixed(1)}`,
        );
      }
    }
    await client.close();
  } finally {
    await host.close();
    // A git started by the runs (an automatic gc) may still be writing in the folder.
    try {
      fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 500 });
    } catch (err) {
      console.log(`  (${scratch} left behind: ${err.code})`);
    }
  }
}
