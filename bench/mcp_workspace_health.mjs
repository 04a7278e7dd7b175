// workspace_health through the official SDK client against the headless host, beside the git
// program's own status runs over the same repositories in the same run (goal: the tool at most
// 1.3x their sum). The space holds 10 repositories of N files each (a tenth of them changed, a
// tenth untracked) and 5 launched apps whose logs are full (past the 256 KiB the program keeps,
// with error lines all along).
//   node bench/mcp_workspace_health.mjs [files per repository...]     default: 1000 5000
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { Host, connectClient } = await import(path.resolve(here, '../ui/mcp-tests/host.mjs'));

const sizes = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [1000, 5000];
const repositories = 10;
const launchers = 5;
const rounds = 15;

const git = (cwd, ...args) => execFileSync('git', args, { cwd, maxBuffer: 256 << 20 });
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

function makeRepository(dir, files) {
  fs.mkdirSync(dir, { recursive: true });
  git(dir, 'init', '-q', '-b', 'main');
  for (let i = 0; i < files; i++) {
    const sub = path.join(dir, `d${i % 50}`);
    fs.mkdirSync(sub, { recursive: true });
    fs.writeFileSync(path.join(sub, `f${i}.txt`), `file ${i}\n`);
  }
  git(dir, 'add', '-A');
  git(dir, '-c', 'user.name=b', '-c', 'user.email=b@example.com', 'commit', '-q', '-m', 'files');
  // A tenth changed, a tenth new and untracked.
  for (let i = 0; i < files; i += 10) fs.appendFileSync(path.join(dir, `d${i % 50}`, `f${i}.txt`), 'changed\n');
  for (let i = 0; i < files / 10; i++) fs.writeFileSync(path.join(dir, `d${i % 50}`, `new${i}.txt`), 'new\n');
}

async function measure(files) {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR ?? os.tmpdir(), 'brivane-health-bench-'));
  const project = path.join(scratch, 'space');
  fs.mkdirSync(project);
  const repos = [];
  for (let r = 0; r < repositories; r++) {
    const dir = path.join(project, `repo${r}`);
    makeRepository(dir, files);
    repos.push(dir);
  }
  const host = new Host();
  try {
    host.writeStore('brivane-spaces', JSON.stringify([{ id: 'bench', name: 'Bench', hue: 1, pinned: false, workdir: project }]));
    host.writeStore('brivane-active-space', '"bench"');
    const apps = Array.from({ length: launchers }, (_, i) => ({ id: `app-${i}`, name: `App ${i}`, command: 'dev' }));
    host.writeStore('brivane-launcher-apps-bench', JSON.stringify(apps));
    // Each app prints 400 KiB (past the kept 256 KiB), one line in eight an error, then waits.
    const script = 'i=0; while [ $i -lt 8000 ]; do if [ $((i % 8)) -eq 0 ]; then echo "ERROR: request $i failed with a long reason"; else echo "GET /asset/$i 200 in 3ms ........"; fi; i=$((i+1)); done; sleep 600';
    for (const app of apps) await host.call('launch_app', { id: app.id, command: `sh -c '${script}'`, cwd: project });
    const { client } = await connectClient(await host.startMcp());
    // Wait until every log is full.
    for (const app of apps) {
      for (let t = 0; t < 200; t++) {
        const log = await host.call('get_app_log', { id: app.id });
        if (String(log).length >= 256 * 1024 - 1024) break;
        await new Promise((r) => setTimeout(r, 50));
      }
    }

    const tool = [];
    const direct = [];
    let answerBytes = 0;
    for (let round = 0; round < rounds + 2; round++) {
      // Alternate the two roads so that both see the same machine.
      let t0 = performance.now();
      for (const dir of repos) git(dir, 'status', '--porcelain=v1', '-z', '--untracked-files=all');
      const g = performance.now() - t0;
      t0 = performance.now();
      const result = await client.callTool({ name: 'workspace_health', arguments: {} });
      const h = performance.now() - t0;
      if (result.isError) throw new Error(result.content[0].text);
      const health = JSON.parse(result.content[0].text);
      if (health.git.length !== repositories || health.apps.length !== launchers || health.apps.some((a) => a.recentErrors.length !== 20))
        throw new Error(`an unexpected answer: ${health.git.length} repositories, ${health.apps.map((a) => a.recentErrors.length)} error lines`);
      answerBytes = result.content[0].text.length;
      if (round < 2) continue; // warm-up
      direct.push(g);
      tool.push(h);
    }
    await client.close();
    const ratio = median(tool) / median(direct);
    console.log(
      `  ${repositories} x ${String(files).padStart(6)} files, ${launchers} full logs: workspace_health ${median(tool).toFixed(1).padStart(7)} ms` +
        `  git status x ${repositories} ${median(direct).toFixed(1).padStart(7)} ms  = ${ratio.toFixed(2)}x (goal at most 1.3x)` +
        `  answer ${(answerBytes / 1024).toFixed(0)} KiB`,
    );
  } finally {
    await host.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

console.log(`  load ${os.loadavg()[0].toFixed(1)}`);
for (const files of sizes) await measure(files);
