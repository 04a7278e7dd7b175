// Keystroke to echo in a real pane: the page types one character into a terminal session
// (`write_pty`) and times until the terminal's echo of it arrives on the session's channel. Printed
// as p50 / p99 / max, first with the program idle, then while the page keeps the program busy: a
// first index run of a large generated tree, 20 kanban saves a second and back-to-back
// `memory_search` calls of common words on an indexed copy of the tree. Goal: p99 under 50 ms in
// both. The common-word searches are timed too, idle and under that load (goal p99 under 200 ms).
//
//   BRIVANE_BINARY=build/brivane scripts/with-session.sh node bench/keystroke_echo.mjs [files] [keystrokes]
// The tree is written by build/bench_memory_index --generate (default 30000 files).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { root, startApp, tempDir } from "../ui/e2e/harness.mjs";

const files = Number(process.argv[2] ?? 30000);
const keystrokes = Number(process.argv[3] ?? 400);
const words = ["function", "return", "const", "the", "fn", "export", "import", "value", "if", "data"];
const load = () => os.loadavg()[0].toFixed(1);

const build = process.env.BUILD ?? path.join(root, "build");
const scratch = tempDir("brivane-keys-");
const tree = path.join(scratch, "tree");
const copy = path.join(scratch, "copy");
let t0 = performance.now();
for (const dir of [tree, copy]) {
  const r = spawnSync(path.join(build, "bench_memory_index"), ["--generate", dir, String(files)], { stdio: "inherit" });
  if (r.status !== 0) throw new Error("the tree could not be generated");
}
console.log(`trees of ${files} files written in ${((performance.now() - t0) / 1000).toFixed(1)} s`);

const app = await startApp({ requestTimeoutMs: 3_600_000 });
try {
  await app.browser.setTimeout({ script: 3_600_000 });
  const r = await app.run(
    async (tree, copy, keystrokes, words) => {
      const { invoke, listen, Channel } = window.__BRIVANE__;
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const pct = (v, p) => {
        const s = [...v].sort((a, b) => a - b);
        return s.length ? s[Math.min(s.length - 1, Math.round(p * (s.length - 1)))] : null;
      };
      const figures = (v) => ({ n: v.length, p50: pct(v, 0.5), p99: pct(v, 0.99), max: pct(v, 1) });

      // One pane: the user's shell, its echo read off the channel.
      let seen = 0;
      let waiting = null;
      const channel = new Channel();
      channel.onmessage = (bytes) => {
        for (const b of bytes) if (b === 0x78) seen++; // "x"
        if (waiting) waiting();
      };
      await invoke("create_pty", { id: "keys", rows: 40, cols: 200, onData: channel });
      await sleep(1500);
      const type = async (count) => {
        const times = [];
        for (let i = 0; i < count; i++) {
          if (i % 150 === 149) {
            await invoke("write_pty", { id: "keys", data: "\u0015" }); // clear the line now and then
            await sleep(50);
          }
          const before = seen;
          const start = performance.now();
          const echoed = new Promise((resolve) => {
            waiting = () => seen > before && resolve();
          });
          await invoke("write_pty", { id: "keys", data: "x" });
          await Promise.race([echoed, sleep(10000)]);
          times.push(performance.now() - start);
          waiting = null;
          await sleep(15 + Math.random() * 20);
        }
        return figures(times);
      };
      const search = async (spaceId, workdir, times, stop) => {
        for (let i = 0; !stop(); i++) {
          const start = performance.now();
          await invoke("memory_search", { spaceId, workdir, query: words[i % words.length], limit: 30 });
          times.push(performance.now() - start);
        }
      };
      const indexed = (spaceId) =>
        new Promise((resolve) => {
          const off = listen("memory-updated", (e) => {
            const p = e.payload ?? e;
            if (p.spaceId === spaceId && "result" in p) {
              off();
              resolve(p);
            }
          });
        });

      // The copy is indexed first: the searches run on it.
      let start = performance.now();
      const copyDone = indexed("copy");
      await invoke("memory_refresh", { spaceId: "copy", workdir: copy });
      const copyRun = await copyDone;
      const copyIndexSeconds = (performance.now() - start) / 1000;
      const status = await invoke("memory_status", { spaceId: "copy", workdir: copy });

      const idle = await type(keystrokes);
      const idleSearch = [];
      let n = 0;
      await search("copy", copy, idleSearch, () => n++ >= 100);

      // The load: a first index run of the other tree, kanban saves at 20 a second, searches.
      let busy = true;
      let saves = 0;
      const board = JSON.stringify({
        version: 1,
        columns: [{ id: "c", title: "Todo", tasks: Array.from({ length: 40 }, (_, i) => ({ id: `t${i}`, title: `task ${i}`, description: "d".repeat(200), priority: "low" })) }],
      });
      const saving = (async () => {
        while (busy) {
          const next = performance.now() + 50;
          await invoke("save_kanban_board", { spaceId: "keys", value: board });
          saves++;
          await sleep(Math.max(0, next - performance.now()));
        }
      })();
      const loadSearch = [];
      const searching = search("copy", copy, loadSearch, () => !busy);
      start = performance.now();
      const treeDone = indexed("tree");
      await invoke("memory_refresh", { spaceId: "tree", workdir: tree });
      await sleep(500);
      const loaded = await type(keystrokes);
      const treeRun = await Promise.race([treeDone, sleep(1)]);
      busy = false;
      await Promise.all([saving, searching]);
      const loadSeconds = (performance.now() - start) / 1000;
      await invoke("kill_pty", { id: "keys" });
      return {
        copyIndexSeconds,
        copyRun: copyRun.error ?? "ok",
        files: status.indexedFiles,
        symbols: status.symbols,
        idle,
        idleSearch: figures(idleSearch),
        loaded,
        loadSearch: figures(loadSearch),
        saves,
        loadSeconds,
        runStillGoing: treeRun === undefined,
      };
    },
    tree,
    copy,
    keystrokes,
    words,
  );
  if (!r.ok) throw new Error(r.value);
  const v = r.value;
  const ms = (x) => (x === null ? "-" : x.toFixed(1));
  const line = (what, f, goal) =>
    console.log(
      `  ${what.padEnd(52)} p50 ${ms(f.p50).padStart(7)} ms   p99 ${ms(f.p99).padStart(7)} ms   max ${ms(f.max).padStart(7)} ms` +
        `   (n=${f.n}) ${f.p99 < goal ? "goal met" : "GOAL MISSED"} (p99 < ${goal} ms)`,
    );
  console.log(
    `index of ${v.files} files, ${v.symbols} symbols in ${v.copyIndexSeconds.toFixed(1)} s (${v.copyRun}); load average ${load()}`,
  );
  line("keystroke to echo, idle", v.idle, 50);
  line("keystroke to echo, under load", v.loaded, 50);
  line("memory_search of common words, idle", v.idleSearch, 200);
  line("memory_search of common words, under load", v.loadSearch, 200);
  console.log(
    `  load: ${(v.saves / v.loadSeconds).toFixed(1)} kanban saves a second over ${v.loadSeconds.toFixed(1)} s; ` +
      `the first index run of the second tree ${v.runStillGoing ? "was still going at the last keystroke" : "ended before the last keystroke"}`,
  );
} finally {
  await app.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
}
