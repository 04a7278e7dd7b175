// Speed of the terminal output path in the real window (prints figures, asserts no speed):
// `cat` of a 100 MB file in a pane, end to end from the pseudo-terminal to the drawn emulator,
// with the longest gap between animation frames meanwhile; then the emulator's own parse speed in
// the same web view. Run: scripts/e2e.sh e2e/terminal.bench.mjs
import fs from "node:fs";
import path from "node:path";
import { assert, test } from "./harness.mjs";
import { startTerminalApp, waitForText } from "./terminal.support.mjs";

const MEGABYTES = Number(process.env.BRIVANE_BENCH_MB ?? 100);

function writeBigFile(file) {
  const line = "bench 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ \x1b[33mcolour\x1b[0m end\n";
  const block = Buffer.from(line.repeat(Math.floor(1_048_576 / line.length)));
  const fd = fs.openSync(file, "w");
  for (let i = 0; i < MEGABYTES; i++) fs.writeSync(fd, block);
  fs.closeSync(fd);
  return fs.statSync(file).size;
}

test(`cat of a ${MEGABYTES} MB file in a pane, and the emulator's parse speed`, async () => {
  const layout = { type: "split", id: "s", direction: "h", ratio: 0.5, first: { type: "terminal", id: "pane-a" }, second: { type: "terminal", id: "pane-b" } };
  const app = await startTerminalApp({ layout });
  try {
    await app.browser.setTimeout({ script: 600_000 });
    const file = path.join(app.scratch, "big.txt");
    const bytes = writeBigFile(file);
    await waitForText(app, "pane-a", (t) => /[$#]$/.test(t), "the prompt");
    await waitForText(app, "pane-b", (t) => /[$#]$/.test(t), "the other prompt");
    // The page measures: from sending the command until the end marker shows, and the longest
    // gap between animation frames meanwhile. The test only polls for the result.
    await app.browser.execute((file) => {
      const probe = window.__BRIVANE_TERMINALS__;
      const bench = (window.__terminalBench = { done: false, seconds: 0, maxGapMs: 0, last: "", echoMs: [] });
      // While pane-a floods, a key typed into pane-b every half second: how long until its echo shows.
      const lastLine = () => (probe.text("pane-b") ?? "").split("\n").pop();
      let typed = 0;
      let typedAt = 0;
      const probeEcho = () => {
        if (bench.done) return;
        if (typedAt && lastLine().endsWith("z".repeat(typed))) {
          bench.echoMs.push(performance.now() - typedAt);
          typedAt = 0;
        }
        if (!typedAt && bench.echoMs.length < 20) {
          typed++;
          typedAt = performance.now();
          probe.input("pane-b", "z");
        }
        setTimeout(probeEcho, typedAt ? 1 : 500);
      };
      setTimeout(probeEcho, 500);
      let last = performance.now();
      const start = last;
      const frame = () => {
        const now = performance.now();
        bench.maxGapMs = Math.max(bench.maxGapMs, now - last);
        last = now;
        const tail = probe.tail("pane-a", 3) ?? "";
        bench.last = tail;
        if (tail.split("\n").includes("BENCH-DONE")) {
          bench.done = true;
          bench.seconds = (now - start) / 1000;
          return;
        }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      window.__BRIVANE__.invoke("write_pty", { id: "pane-a", data: `cat '${file}'; echo BENCH-DO""NE\r` });
    }, file);
    let state;
    const deadline = Date.now() + 600_000;
    for (;;) {
      state = await app.browser.execute(() => window.__terminalBench);
      if (state.done) break;
      if (Date.now() > deadline) throw new Error(`cat did not finish; last lines: ${state.last}`);
      if (process.env.BRIVANE_E2E_VERBOSE) console.log(`  ... ${JSON.stringify(state.last)}`);
      await new Promise((r) => setTimeout(r, 1000));
    }
    const { seconds, maxGapMs, echoMs } = state;
    const mb = bytes / 1_048_576;
    console.log(`cat ${mb.toFixed(0)} MB: ${seconds.toFixed(2)} s, ${(mb / seconds).toFixed(1)} MB/s, longest frame gap ${maxGapMs.toFixed(0)} ms`);
    if (echoMs.length) {
      const sorted = [...echoMs].sort((x, y) => x - y);
      console.log(`echo of a key typed in another pane during the flood: ${echoMs.length} keys, median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, worst ${sorted.at(-1).toFixed(0)} ms`);
    }
    const parse = await app.run(() => window.__BRIVANE_TERMINALS__.parseSpeed(50));
    assert(parse.ok, String(parse.value));
    const p = parse.value;
    console.log(`emulator parse alone: ${p.megabytes.toFixed(0)} MB in ${p.seconds.toFixed(2)} s, ${p.mbPerSecond.toFixed(1)} MB/s`);
  } finally {
    await app.stop();
  }
});
