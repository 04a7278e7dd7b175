// Speed of the Git tool in the real window (prints figures, asserts no speed): a refresh of a
// repository with 20,000 changed files until the lists are drawn (goal under 1 s), the longest
// gap between animation frames while its list scrolls (goal under 50 ms), and the echo of a
// terminal while a push waits on a loopback server that never answers, beside the echo when idle
// (goal: the same, under 50 ms). Run: scripts/e2e.sh e2e/git.bench.mjs
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { assert, tempDir, test, webProcessCpuMs } from "./harness.mjs";
import { echoTimes, quantile, startTerminalApp, waitForText } from "./terminal.support.mjs";

const CHANGED = Number(process.env.BRIVANE_BENCH_GIT_FILES ?? 20000);
const load = () => os.loadavg()[0].toFixed(1);

function git(folder, ...args) {
  return execFileSync("git", ["-C", folder, ...args], {
    env: { ...process.env, GIT_AUTHOR_NAME: "b", GIT_AUTHOR_EMAIL: "b@e", GIT_COMMITTER_NAME: "b", GIT_COMMITTER_EMAIL: "b@e" },
    encoding: "utf8",
  });
}

/** Half the files committed then changed, half new, in the repository `dir`. */
function changedRepository(dir, count) {
  const half = Math.floor(count / 2);
  for (let i = 0; i < half; i++) {
    const folder = path.join(dir, `src${Math.floor(i / 500)}`);
    if (i % 500 === 0) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `file${i}.ts`), `export const v${i} = ${i};\n`);
  }
  git(dir, "add", "-A");
  git(dir, "commit", "-q", "-m", "base");
  for (let i = 0; i < half; i++) fs.appendFileSync(path.join(dir, `src${Math.floor(i / 500)}`, `file${i}.ts`), "// changed\n");
  for (let i = 0; i < count - half; i++) {
    const folder = path.join(dir, `new${Math.floor(i / 500)}`);
    if (i % 500 === 0) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `n${i}.ts`), "new\n");
  }
}

test(`Git tool with ${CHANGED} changed files; terminal echo while a push stalls`, async () => {
  const scratch = tempDir("brivane-gitbench-");
  const project = path.join(scratch, "project");
  fs.mkdirSync(project);
  git(project, "init", "-q", "-b", "main");
  fs.writeFileSync(path.join(project, "seed.txt"), "seed\n");
  git(project, "add", ".");
  git(project, "commit", "-q", "-m", "seed");
  // A remote that accepts connections and never answers.
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((r) => silent.listen(0, "127.0.0.1", r));
  git(project, "remote", "add", "origin", `http://127.0.0.1:${silent.address().port}/repo.git`);
  git(project, "config", "branch.main.remote", "origin");
  git(project, "config", "branch.main.merge", "refs/heads/main");

  const app = await startTerminalApp({ workdir: project });
  try {
    await waitForText(app, "pane-a", (t) => t.includes("$") || t.includes("#"), "the shell prompt");
    await (await app.browser.$('button[aria-label="Show panel"]')).click();
    await (await app.browser.$('button[aria-label="Git"]')).click();
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector("[data-slot=git-workspace]")), { timeout: 15000 });

    // Terminal echo, idle and while a push waits on the silent remote.
    const idle = await echoTimes(app, "pane-a", 20);
    assert(idle.ok, `echo: ${idle.value}`);
    await (await app.browser.$('button[title="Push current branch"]')).click();
    await new Promise((r) => setTimeout(r, 500));
    assert(held.length > 0, "the push reached the silent remote");
    const pushing = await echoTimes(app, "pane-a", 20);
    assert(pushing.ok, `echo: ${pushing.value}`);
    console.log(`  load average ${load()}`);
    console.log(`  terminal echo idle: median ${quantile(idle.value, 0.5).toFixed(1)} ms, p95 ${quantile(idle.value, 0.95).toFixed(1)} ms`);
    console.log(
      `  terminal echo while a push stalls: median ${quantile(pushing.value, 0.5).toFixed(1)} ms, p95 ${quantile(pushing.value, 0.95).toFixed(1)} ms (goal < 50 ms)`,
    );
    // Let the push fail, so the tool is free again.
    held.splice(0).forEach((s) => s.destroy());
    silent.close();
    await app.browser.waitUntil(() => app.browser.execute(() => !document.querySelector('button[title="Push current branch"]')?.disabled), {
      timeout: 30000,
    });

    // The changes appear; Refresh until the lists are drawn.
    const t = Date.now();
    changedRepository(project, CHANGED);
    console.log(`  generated ${CHANGED} changed files in ${((Date.now() - t) / 1000).toFixed(1)} s`);
    const timings = [];
    for (let run = 0; run < 3; run++) {
      // Each run has one more new file, so its answer is told from the last one by its count.
      if (run > 0) fs.writeFileSync(path.join(project, `extra${run}.ts`), "x\n");
      const expected = CHANGED + run;
      const r = await app.run(async (expected) => {
        const refresh = [...document.querySelectorAll("[data-slot=git-workspace] button")].find((b) => b.textContent.trim() === "Refresh");
        const t0 = performance.now();
        refresh.click();
        // Drawn: the list shows the new status's count and a frame has gone by since.
        await new Promise((resolve) => {
          const check = () => {
            const counted = [...document.querySelectorAll("[data-slot=git-file-lists] span")].some((s) => s.textContent === String(expected));
            if (counted && document.querySelector("[data-slot=git-file-row]")) requestAnimationFrame(() => resolve());
            else requestAnimationFrame(check);
          };
          check();
        });
        return { ms: performance.now() - t0 };
      }, expected);
      assert(r.ok, `refresh: ${r.value}`);
      timings.push(r.value.ms);
    }
    console.log(`  refresh to lists drawn, ${CHANGED} changed files: first ${timings[0].toFixed(0)} ms, best ${Math.min(...timings).toFixed(0)} ms (goal < 1000 ms)`);

    // Scrolling the lists: the longest gap between frames, beside the same page left alone.
    // The web process's CPU time per frame beside the gaps: it shows the page's own cost even when
    // other work on the machine stretches the gaps.
    const cpuBefore = webProcessCpuMs(app.programPid);
    const idleFrames = await app.run(async () => {
      const gaps = [];
      let last = performance.now();
      const end = last + 2000;
      await new Promise((resolve) => {
        const step = (now) => {
          gaps.push(now - last);
          last = now;
          if (now < end) requestAnimationFrame(step);
          else resolve();
        };
        requestAnimationFrame(step);
      });
      return { frames: gaps.length, longest: Math.max(...gaps.slice(1)) };
    });
    assert(idleFrames.ok, `idle frames: ${idleFrames.value}`);
    const idleCpu = (webProcessCpuMs(app.programPid) - cpuBefore) / idleFrames.value.frames;
    console.log(
      `  the page left alone: ${idleFrames.value.frames} frames in 2 s, longest gap ${idleFrames.value.longest.toFixed(1)} ms, web process CPU ${idleCpu.toFixed(1)} ms a frame`,
    );
    const cpuScrollBefore = webProcessCpuMs(app.programPid);
    const scroll = await app.run(async () => {
      const list = document.querySelector("[data-slot=git-file-lists]");
      const gaps = [];
      let last = performance.now();
      const end = last + 3000;
      await new Promise((resolve) => {
        const step = (now) => {
          gaps.push(now - last);
          last = now;
          list.scrollTop += 400;
          if (now < end) requestAnimationFrame(step);
          else resolve();
        };
        requestAnimationFrame(step);
      });
      return { frames: gaps.length, longest: Math.max(...gaps.slice(1)), drawn: document.querySelectorAll("[data-slot=git-file-row]").length, top: list.scrollTop };
    });
    assert(scroll.ok, `scroll: ${scroll.value}`);
    const scrollCpu = (webProcessCpuMs(app.programPid) - cpuScrollBefore) / scroll.value.frames;
    console.log(
      `  scrolling the lists: ${scroll.value.frames} frames in 3 s, longest gap ${scroll.value.longest.toFixed(1)} ms (goal < 50 ms), ${scroll.value.drawn} rows in the page at a time, web process CPU ${scrollCpu.toFixed(1)} ms a frame (load ${load()})`,
    );
  } finally {
    await app.stop();
    held.forEach((s) => s.destroy());
    silent.close();
    // A git the program started may still be finishing in the folder.
    fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
