// Speed of launched apps in the real window (prints figures, asserts no speed): an app printing
// 256 MiB as fast as it can with its log view open, against the same pipe into `cat` in the same
// run (goal at most 2x); the page's longest gap between animation frames meanwhile (goal under
// 200 ms) and a terminal's echo meanwhile (goal under 50 ms); the program's memory above idle
// while four such apps print at once (goal under 64 MB). The flood runs twice: lines of one
// character, then lines of 100, past the length (the log's 262,144 characters over the 10,040 lines
// the view holds) from which the view's kept tail no longer fills it. Run: scripts/e2e.sh e2e/apps.bench.mjs
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { assert, test } from "./harness.mjs";
import { clickButton } from "./apps.support.mjs";
import { expectInk, saveShot, screenshotOf } from "./screen.mjs";
import { echoTimes, quantile, startTerminalApp, waitForText } from "./terminal.support.mjs";

const SIZE = process.env.BRIVANE_BENCH_APP_BYTES ?? "256M";
const COMMAND = `yes | head -c ${SIZE}`;
const LONG_LINE = "0123456789".repeat(10).slice(0, 99); // with its line break, 100 characters
const LONG_COMMAND = `yes ${LONG_LINE} | head -c ${SIZE}`;
// The app times itself, so that a busy page cannot stretch the figure.
const timed = (command, file) => `date +%s%N > '${file}.0'; ${command}; date +%s%N > '${file}.1'`;
const ranMs = (file) => (Number(fs.readFileSync(`${file}.1`, "utf8")) - Number(fs.readFileSync(`${file}.0`, "utf8"))) / 1e6;
const load = () => os.loadavg()[0].toFixed(1);
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

async function running(app) {
  const r = await app.invoke("list_running_apps");
  assert(r.ok, `list_running_apps: ${r.value}`);
  return r.value;
}

/** Waits until none of `ids` runs; answers the time waited (ms), sampling `sample` every 100 ms. */
async function untilStopped(app, ids, sample = () => {}) {
  const t0 = Date.now();
  for (;;) {
    sample();
    const now = await running(app);
    if (!ids.some((id) => now.includes(id))) return Date.now() - t0;
    assert(Date.now() - t0 < 600000, "the apps did not end within 10 minutes");
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Adds `command` in the Apps tool (showing its list), opens its log view, starts it there and
 * prints its figures while it floods; then goes back to the list.
 */
async function floodWithViewOpen(app, command, name) {
  const t0 = Date.now();
  execFileSync("sh", ["-c", `${command} | cat > /dev/null`]);
  const direct = Date.now() - t0;

  const clock = path.join(app.workdir, "..", `app-clock-${name}`);
  await (await app.browser.$('input[placeholder="Command, e.g. code ."]')).setValue(timed(command, clock));
  const rows = () => app.browser.execute(() => document.querySelectorAll('[data-slot="app-row"]').length);
  const before = await rows();
  await clickButton(app, "Add app");
  await app.browser.waitUntil(async () => (await rows()) > before, { timeout: 10000 });
  // The log view is open before the app starts, as it prints.
  await app.browser.execute((n) => document.querySelectorAll('[data-slot="app-row"]')[n].click(), before);
  await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector('[data-slot="app-log-terminal"]')), { timeout: 10000 });
  const idle = await echoTimes(app, "pane-a", 10);
  assert(idle.ok, `echo: ${idle.value}`);

  // Frame gaps are recorded in the page while the app runs.
  await app.browser.execute(() => {
    window.__gaps = [];
    let last = performance.now();
    const tick = (now) => {
      window.__gaps.push(now - last);
      last = now;
      if (!window.__stopGaps) requestAnimationFrame(tick);
    };
    window.__stopGaps = false;
    requestAnimationFrame(tick);
  });
  await clickButton(app, "Start");
  const busy = await echoTimes(app, "pane-a", 10);
  assert(busy.ok, `echo: ${busy.value}`);
  for (const t0 = Date.now(); !fs.existsSync(`${clock}.1`); await new Promise((r) => setTimeout(r, 100)))
    assert(Date.now() - t0 < 600000, "the app did not end within 10 minutes");
  const took = ranMs(clock);
  const gaps = await app.browser.execute(() => {
    window.__stopGaps = true;
    return window.__gaps.slice(1);
  });
  const last = command === COMMAND ? "y" : LONG_LINE;
  await app.browser.waitUntil(() => app.browser.execute((last) => document.querySelector('[data-slot="app-log-terminal"]')?.textContent.includes(last), last), {
    timeout: 20000,
    timeoutMsg: "the log view does not show the app's output",
  });
  // The view's end state is drawn on screen, not only held in the page.
  await expectInk(app, '[data-slot="app-log-terminal"]', 0.002, { name: `apps-bench-after-${name}`, what: "the log view draws the flood's tail" });
  saveShot(await screenshotOf(app, '[data-slot="app-log-terminal"]'), `apps-bench-after-${name}`);

  console.log(`  ${command}:`);
  console.log(`    load average ${load()}`);
  console.log(`    | cat > /dev/null: ${direct} ms; as an app with its log view open: ${took.toFixed(0)} ms = ${(took / direct).toFixed(2)}x (goal at most 2x)`);
  console.log(`    longest frame gap meanwhile: ${Math.max(...gaps).toFixed(0)} ms over ${gaps.length} frames (goal < 200 ms)`);
  console.log(
    `    terminal echo idle: median ${quantile(idle.value, 0.5).toFixed(1)} ms; meanwhile: median ${quantile(busy.value, 0.5).toFixed(1)} ms, ` +
      `p95 ${quantile(busy.value, 0.95).toFixed(1)} ms (goal < 50 ms); each key in turn: ${busy.value.map((v) => v.toFixed(0)).join(", ")} ms`,
  );
  await (await app.browser.$('button[aria-label="Back to apps"]')).click();
}

test(`an app printing ${SIZE} with its log view open, in short lines and in long; four at once`, async () => {
  const app = await startTerminalApp();
  try {
    await waitForText(app, "pane-a", (t) => t.includes("$") || t.includes("#"), "the shell prompt");
    await (await app.browser.$('button[title="Show panel"]')).click();
    await (await app.browser.$('button[aria-label="Apps"]')).click();
    await floodWithViewOpen(app, COMMAND, "flood");
    await floodWithViewOpen(app, LONG_COMMAND, "long-lines");

    // Four at once, straight through the commands.
    const before = rssMb(app.programPid);
    let peak = before;
    const four = ["bench-1", "bench-2", "bench-3", "bench-4"];
    const t1 = Date.now();
    for (const id of four) {
      const r = await app.invoke("launch_app", { id, command: COMMAND, cwd: app.workdir });
      assert(r.ok, `launch_app: ${r.value}`);
    }
    await untilStopped(app, four, () => (peak = Math.max(peak, rssMb(app.programPid))));
    console.log(
      `  four apps at once: ${Date.now() - t1} ms; program RSS ${before.toFixed(1)} MB before, peak ${peak.toFixed(1)} MB: ` +
        `${(peak - before).toFixed(1)} MB above idle (goal < 64 MB)`,
    );
  } finally {
    await app.stop();
  }
});
