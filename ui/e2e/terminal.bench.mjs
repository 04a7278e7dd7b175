// Speed of the terminal output path in the real window (prints figures, asserts no speed):
// `cat` of a 100 MB file in a pane, end to end from the pseudo-terminal to the drawn emulator,
// with the longest gap between animation frames and the echo of keys typed into another pane
// meanwhile, where the page spent its time, and the memory of the program's processes; the same
// with four panes flooding at once; then the emulator's own parse speed in the same web view,
// hidden and drawn. Also how soon a new pane shows its prompt, in the page and in the window's
// pixels. Run: scripts/e2e.sh e2e/terminal.bench.mjs
// BRIVANE_BENCH_MB sets the size of the single flood (the four floods share it).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { assert, test } from "./harness.mjs";
import { expectOnScreen, inkRatio, screenshotOf } from "./screen.mjs";
import { headerButton, paneIds, quantile, screenText, startTerminalApp, waitForText } from "./terminal.support.mjs";

const MEGABYTES = Number(process.env.BRIVANE_BENCH_MB ?? 100);

// One line of the flood; the parse-speed probe is fed the same line.
const LINE = "bench 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ \x1b[33mcolour\x1b[0m end\n";

function writeBigFile(file, megabytes) {
  const block = Buffer.from(LINE.repeat(Math.floor(1_048_576 / LINE.length)));
  const fd = fs.openSync(file, "w");
  for (let i = 0; i < megabytes; i++) fs.writeSync(fd, block);
  fs.closeSync(fd);
  return fs.statSync(file).size;
}

/** Resident memory (MB) of the app's processes, by name: those started with its data folder. */
function residentMemory(dataHome) {
  const out = {};
  const mark = `XDG_DATA_HOME=${dataHome}\0`;
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`, "latin1").includes(mark)) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      const name = status.match(/^Name:\s+(.*)$/m)[1];
      const kb = Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0);
      if (kb) out[name] = (out[name] ?? 0) + kb / 1024;
    } catch {
      // gone, or not ours
    }
  }
  return out;
}

const load = () => os.loadavg()[0].toFixed(1);
const ms = (x) => `${x.toFixed(0)} ms`;

/**
 * Floods the panes in `floods` (pane id -> file) with `cat` while a key is typed into `typing`
 * every half second; the page measures until every flooding pane shows its end marker. Returns the
 * page's measurements and the memory peak of the app's processes.
 */
async function flood(app, floods, typing) {
  await app.browser.execute(
    (floods, typing) => {
      const probe = window.__BRIVANE_TERMINALS__;
      const bench = (window.__terminalBench = { done: false, seconds: 0, gaps: [], last: "", echoMs: [], profile: null });
      // A key typed into the quiet pane: how long until its echo is on that pane's screen.
      const lastLine = () => (probe.text(typing) ?? "").split("\n").pop();
      let typed = 0;
      let typedAt = 0;
      const probeEcho = () => {
        if (bench.done) return;
        if (typedAt && lastLine().endsWith("z".repeat(typed))) {
          bench.echoMs.push(performance.now() - typedAt);
          typedAt = 0;
        }
        if (!typedAt && bench.echoMs.length < 40) {
          typed++;
          typedAt = performance.now();
          probe.input(typing, "z");
        }
        setTimeout(probeEcho, typedAt ? 1 : 500);
      };
      setTimeout(probeEcho, 500);
      probe.profileStart();
      let last = performance.now();
      const start = last;
      const pending = new Set(Object.keys(floods));
      const frame = () => {
        const now = performance.now();
        bench.gaps.push(now - last);
        last = now;
        for (const id of pending) {
          const tail = probe.tail(id, 3) ?? "";
          bench.last = tail;
          if (tail.split("\n").includes("BENCH-DONE")) pending.delete(id);
        }
        if (pending.size === 0) {
          bench.done = true;
          bench.seconds = (now - start) / 1000;
          bench.profile = probe.profileRead();
          return;
        }
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      for (const [id, file] of Object.entries(floods)) {
        window.__BRIVANE__.invoke("write_pty", { id, data: `cat '${file}'; echo BENCH-DO""NE\r` });
      }
    },
    floods,
    typing,
  );
  const peak = {};
  const deadline = Date.now() + 900_000;
  for (;;) {
    for (const [name, mb] of Object.entries(residentMemory(app.dataHome))) peak[name] = Math.max(peak[name] ?? 0, mb);
    const state = await app.browser.execute(() => {
      const b = window.__terminalBench;
      return b.done ? b : { done: false, last: b.last };
    });
    if (state.done) return { ...state, peak };
    if (Date.now() > deadline) throw new Error(`cat did not finish; last lines: ${state.last}`);
    if (process.env.BRIVANE_E2E_VERBOSE) console.log(`  ... ${JSON.stringify(state.last)}`);
    await new Promise((r) => setTimeout(r, 500));
  }
}

function report(label, megabytes, state, before) {
  const { seconds, gaps, echoMs, profile, peak } = state;
  console.log(
    `${label}: ${megabytes.toFixed(0)} MB in ${seconds.toFixed(2)} s, ${(megabytes / seconds).toFixed(1)} MB/s; ` +
      `frame gaps: longest ${ms(Math.max(...gaps))}, 99% ${ms(quantile(gaps, 0.99))}, median ${ms(quantile(gaps, 0.5))}, ` +
      `${gaps.length} frames (load ${load()})`,
  );
  if (echoMs.length) {
    console.log(`  echo of a key typed in a quiet pane: ${echoMs.length} keys, median ${ms(quantile(echoMs, 0.5))}, 90% ${ms(quantile(echoMs, 0.9))}, 95% ${ms(quantile(echoMs, 0.95))}, worst ${ms(Math.max(...echoMs))}`);
  }
  const total = profile.elapsedMs;
  const pct = (x) => `${((100 * x) / total).toFixed(1)}%`;
  const sum = (k) => Object.values(profile.panes).reduce((a, p) => a + p[k], 0);
  const { pipe } = profile;
  console.log(
    `  page time: output path ${ms(pipe.ms)} (${pct(pipe.ms)}; ${pipe.messages} messages, ${(pipe.bytes / Math.max(1, pipe.messages) / 1024).toFixed(1)} KiB each), ` +
      `emulator parse ${ms(sum("parseMs"))} (${pct(sum("parseMs"))}), drawing ${ms(sum("renderMs"))} (${pct(sum("renderMs"))}; ${sum("renders")} draws), ` +
      `rest (page tasks, layout, paint, idle) ${pct(total - pipe.ms - sum("parseMs") - sum("renderMs"))}`,
  );
  for (const [id, p] of Object.entries(profile.panes)) {
    if (!p.writes) continue;
    console.log(`  ${id}: ${p.writes} writes of ${(p.chars / p.writes / 1024).toFixed(1)} KiB, parse ${ms(p.parseMs)}, drawing ${ms(p.renderMs)}, nothing to parse ${ms(p.starvedMs)}`);
  }
  const mem = Object.entries(peak)
    .map(([name, mb]) => `${name} ${mb.toFixed(0)} MB (before ${(before[name] ?? 0).toFixed(0)})`)
    .join(", ");
  console.log(`  peak resident memory: ${mem}`);
}

const prompt = (t) => /[$#]$/.test(t);
const split = (direction, first, second) => ({ type: "split", id: `s-${first.id ?? first}-${second.id ?? second}`, direction, ratio: 0.5, first, second });
const pane = (id) => ({ type: "terminal", id });

test(`cat of a ${MEGABYTES} MB file in a pane, four floods at once, and the emulator's parse speed`, async () => {
  // Five panes: a flood runs in pane-a alone, then in pane-a..pane-d at once; keys go to pane-e.
  const layout = split("v", split("h", pane("pane-a"), pane("pane-b")), split("h", pane("pane-c"), split("h", pane("pane-d"), pane("pane-e"))));
  const app = await startTerminalApp({ layout, requestTimeoutMs: 600_000 });
  try {
    await app.browser.setTimeout({ script: 600_000 });
    const file = path.join(app.scratch, "big.txt");
    const bytes = writeBigFile(file, MEGABYTES);
    const quarter = path.join(app.scratch, "quarter.txt");
    const quarterBytes = writeBigFile(quarter, Math.max(1, Math.round(MEGABYTES / 4)));
    for (const id of ["pane-a", "pane-b", "pane-c", "pane-d", "pane-e"]) await waitForText(app, id, prompt, `the prompt of ${id}`, 30_000);
    const size = await app.browser.execute(() => window.__BRIVANE_TERMINALS__.size("pane-a"));
    const renderer = await app.browser.execute(() => window.__BRIVANE_TERMINALS__.renderer("pane-a"));
    console.log(`panes of ${size.cols}x${size.rows}, drawn by the ${renderer} renderer; load ${load()}`);

    let before = residentMemory(app.dataHome);
    const one = await flood(app, { "pane-a": file }, "pane-e");
    report("cat in one pane", bytes / 1_048_576, one, before);

    await app.browser.pause(1000);
    before = residentMemory(app.dataHome);
    const floods = Object.fromEntries(["pane-a", "pane-b", "pane-c", "pane-d"].map((id) => [id, quarter]));
    const four = await flood(app, floods, "pane-e");
    report("cat in four panes at once", (4 * quarterBytes) / 1_048_576, four, before);

    // The same bytes into a fresh emulator made like pane-a (settings, renderer, size), in this
    // web view: what the emulator manages by itself, without the terminal, channel and page glue.
    const catSpeed = bytes / 1_048_576 / one.seconds;
    for (const visible of [false, true]) {
      const options = { sample: LINE, megabytes: 50, visible, like: "pane-a" };
      const parse = await app.run((options) => window.__BRIVANE_TERMINALS__.parseSpeed(options), options);
      assert(parse.ok, String(parse.value));
      const p = parse.value;
      console.log(
        `emulator parse alone, ${visible ? "drawn on screen" : "hidden"} (${p.renderer} renderer): ${p.megabytes.toFixed(0)} MB in ${p.seconds.toFixed(2)} s, ` +
          `${p.mbPerSecond.toFixed(1)} MB/s; cat in one pane ran at ${((100 * catSpeed) / p.mbPerSecond).toFixed(0)}% of it (load ${load()})`,
      );
    }
  } finally {
    await app.stop();
  }
});

// How soon a new pane shows its shell's prompt: from the click on "Split right" (or "Split down") to
// the pane in the page and the prompt in its emulator, both timed by the page itself on each
// animation frame, and to the prompt drawn in the window. "Drawn" is the first screenshot whose pane
// holds at least half the ink it holds once OCR has read the prompt there, timed at the middle of
// its request; screenshots come only so often, and their interval is printed beside the figure.
test("a new pane's prompt, from the click on Split to the window's pixels", async () => {
  const app = await startTerminalApp({});
  try {
    await waitForText(app, "pane-a", (t) => /[$#]$/.test(t), "the first prompt");
    const runs = [];
    let last = "pane-a";
    for (let i = 0; i < 5; i++) {
      const title = i % 2 ? "Split down" : "Split right";
      await app.browser.execute((title) => {
        const before = new Set([...document.querySelectorAll("[data-pane-id]")].map((e) => e.getAttribute("data-pane-id")));
        const rec = (window.__newPane = { clicked: null, id: null, inPage: null, inEmulator: null });
        document.addEventListener("click", (e) => e.target.closest(`button[title="${title}"]`) && (rec.clicked = Date.now()), { capture: true, once: true });
        const watch = () => {
          if (rec.id === null) {
            const el = [...document.querySelectorAll("[data-pane-id]")].find((e) => !before.has(e.getAttribute("data-pane-id")));
            if (el) [rec.id, rec.inPage] = [el.getAttribute("data-pane-id"), Date.now()];
          }
          if (rec.id !== null && /[$#]$/.test(window.__BRIVANE_TERMINALS__.text(rec.id) ?? "")) rec.inEmulator = Date.now();
          else requestAnimationFrame(watch);
        };
        requestAnimationFrame(watch);
      }, title);
      await (await headerButton(app, last, title)).click();
      const shots = [];
      let rec;
      for (;;) {
        rec = await app.browser.execute(() => window.__newPane);
        if (rec.id !== null) {
          const start = Date.now();
          const image = await screenshotOf(app, `[data-pane-id="${rec.id}"] [data-pane-body]`);
          shots.push({ at: (start + Date.now()) / 2, ink: inkRatio(image) });
        }
        if (rec.inEmulator !== null && shots.length >= 3) break;
        if (Date.now() - (rec.clicked ?? Date.now()) > 10000) throw new Error(`no prompt in the new pane: ${JSON.stringify(rec)}`);
      }
      const body = `[data-pane-id="${rec.id}"] [data-pane-body]`;
      await expectOnScreen(app, body, /[$#]/, { name: `bench-new-pane-${i}` });
      const full = inkRatio(await screenshotOf(app, body));
      const drawn = shots.find((s) => s.ink >= full / 2);
      runs.push({
        inPage: rec.inPage - rec.clicked,
        inEmulator: rec.inEmulator - rec.clicked,
        drawn: drawn ? Math.round(drawn.at - rec.clicked) : null,
        interval: shots.length > 1 ? (shots.at(-1).at - shots[0].at) / (shots.length - 1) : 0,
      });
      last = rec.id;
    }
    const line = (key) => runs.map((r) => (r[key] === null ? "later" : `${r[key]}`)).join(", ");
    const interval = Math.round(runs.reduce((a, r) => a + r.interval, 0) / runs.length);
    console.log(`new pane's prompt (ms from the click, 5 splits; load ${load()}):`);
    console.log(`  pane in the page: ${line("inPage")}`);
    console.log(`  prompt in the emulator: ${line("inEmulator")}`);
    console.log(`  prompt drawn in the window (screenshots every ~${interval} ms): ${line("drawn")}`);
    const worst = Math.max(...runs.map((r) => Math.max(r.inEmulator, r.drawn ?? Infinity)));
    console.log(`  goal: the prompt shown within 1000 ms of opening; worst ${worst} ms: ${worst <= 1000 ? "met" : "not met"}`);
  } finally {
    await app.stop();
  }
});
