// The Browser tool in the real window (prints figures, asserts no speed): the time from a click on
// the Browser tab, its web view parked, to the page shown at the frame's size (median of 20; goal:
// at most the 80 ms placement fold plus two frames), and the web processes with their memory with
// one and three spaces' browsers open and after those spaces leave the kept set (goal: the
// processes of closed views end; never more views than mounted spaces).
// Run: scripts/e2e.sh e2e/browser.bench.mjs
import fs from "node:fs";
import os from "node:os";
import { assert, startPageServer, test } from "./harness.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

const RUNS = 20;
const load = () => os.loadavg()[0].toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const page = `<!doctype html><html><body style="font:48px sans-serif">PAGE<script>
const report = (kind) => fetch("/report?kind=" + kind + "&space=" + new URLSearchParams(location.search).get("s") +
  "&w=" + innerWidth + "&h=" + innerHeight + "&t=" + Date.now()).catch(() => {});
addEventListener("pageshow", () => report("show"));
addEventListener("resize", () => report("resize"));
</script></body></html>`;

/** The web content processes under the program, with their resident memory in KiB. */
function webProcesses(root) {
  const children = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const c of children.get(pid) ?? []) {
      if ((names.get(c) ?? "").startsWith("WebKitWebProces")) {
        try {
          const rss = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${c}/status`, "utf8"));
          found.push({ pid: c, rssKiB: rss ? Number(rss[1]) : 0 });
        } catch {
          // ended meanwhile
        }
      }
      walk(c);
    }
  };
  walk(root);
  return found;
}

function printProcesses(what, app, views) {
  const procs = webProcesses(app.programPid);
  const mib = procs.reduce((s, p) => s + p.rssKiB, 0) / 1024;
  console.log(`  ${what}: ${views.length - 1} browser view(s), ${procs.length} web processes (the page's included), ${mib.toFixed(0)} MiB resident; load average ${load()}`);
  return procs;
}

async function selectSpace(app, id) {
  await app.browser.execute((id) => {
    // The wheel's own item for the space: a click on it is what a user's selection runs.
    document.querySelector('button[aria-label="Open workspace wheel"]')?.click();
  }, id);
  await (await app.browser.$(`[data-slot=wheel-item][data-space-id="${id}"]`)).waitForExist({ timeout: 5000 });
  await app.browser.execute((id) => document.querySelector(`[data-slot=wheel-item][data-space-id="${id}"]`).click(), id);
}

const views = async (app) => (await app.invoke("plugin:webview|get_all_webviews")).value;

test("browser: tab click to page placed, and web processes per kept space", async () => {
  const server = await startPageServer({ "/p": page });
  const app = await startTerminalApp({ defaultUrl: `${server.origin}/p?s=space-1`, requestTimeoutMs: 60000 });
  try {
    const spaces = [1, 2, 3, 4, 5, 6].map((n) => ({
      id: `space-${n}`,
      name: `Space ${n}`,
      hue: 40 * n,
      pinned: false,
      defaultUrl: `${server.origin}/p?s=space-${n}`,
    }));
    for (const [key, value] of [
      ["brivane-spaces", spaces],
      ["brivane-active-space", "space-1"],
      ["brivane-tools-sidebar-open", true],
      ["brivane-tools-sidebar-tool", "browser"],
    ]) {
      const r = await app.invoke("save_store", { key, value: JSON.stringify(value) });
      assert(r.ok, `save_store ${key}: ${r.value}`);
    }
    await app.browser.refresh();
    await server.waitForReport((r) => r.kind === "show" && r.space === "space-1", 30000);

    // Tab click (view parked) to the page at the frame's size.
    // Now and then the parked page is not told its 1 x 1 size (the view is already out of the
    // window); shown again, it then has nothing to report, so such a round is shown and not timed.
    const times = [];
    let untimed = 0;
    while (times.length < RUNS && untimed < RUNS) {
      const parkedAt = server.reports.length;
      await app.browser.execute(() => document.querySelector('button[aria-label="Git"]').click());
      const parked = await server
        .waitForReport((r) => server.reports.indexOf(r) >= parkedAt && r.kind === "resize" && r.w === "1", 3000)
        .catch(() => null);
      if (!parked) {
        untimed++;
        await app.browser.execute(() => document.querySelector('button[aria-label="Browser"]').click());
        await new Promise((r) => setTimeout(r, 500));
        continue;
      }
      await new Promise((r) => setTimeout(r, 150));
      const shownAt = server.reports.length;
      const t0 = await app.browser.execute(() => {
        const t = Date.now();
        document.querySelector('button[aria-label="Browser"]').click();
        return t;
      });
      const frame = await app.browser.execute(() => {
        const r = document.querySelector("[data-slot=browser-frame]").getBoundingClientRect();
        return { w: Math.round(r.width), h: Math.round(r.height) };
      });
      const shown = await server.waitForReport(
        (r) => server.reports.indexOf(r) >= shownAt && r.kind === "resize" && Math.abs(r.w - frame.w) <= 1 && Math.abs(r.h - frame.h) <= 1,
      );
      times.push(Number(shown.t) - t0);
    }
    const sorted = [...times].sort((a, b) => a - b);
    console.log(
      `  tab click to page at the frame's size: median ${median(times)} ms, min ${sorted[0]} ms, max ${sorted.at(-1)} ms over ${RUNS}${untimed ? ` (${untimed} more rounds not timed: the parked page kept its size)` : ""} (goal <= 80 ms fold + 2 frames, about 113 ms); load average ${load()}`,
    );

    // One, then three spaces' browsers; then those spaces leave the kept set.
    let maxViews = 0;
    const one = await views(app);
    printProcesses("one space", app, one);
    for (const id of ["space-2", "space-3"]) {
      await selectSpace(app, id);
      await server.waitForReport((r) => r.kind === "show" && r.space === id, 30000);
      maxViews = Math.max(maxViews, (await views(app)).length - 1);
    }
    await new Promise((r) => setTimeout(r, 1000));
    const three = await views(app);
    const procsThree = printProcesses("three spaces", app, three);
    await app.browser.execute(() => document.querySelector('button[aria-label="Hide panel"]').click());
    for (const id of ["space-4", "space-5", "space-6"]) {
      await selectSpace(app, id);
      await new Promise((r) => setTimeout(r, 500));
      maxViews = Math.max(maxViews, (await views(app)).length - 1);
    }
    const end = Date.now() + 10000;
    while (Date.now() < end && webProcesses(app.programPid).length >= procsThree.length) await new Promise((r) => setTimeout(r, 200));
    const after = await views(app);
    const procsAfter = printProcesses("after the three left the kept set", app, after);
    const gone = procsThree.filter((p) => !procsAfter.some((q) => q.pid === p.pid)).length;
    console.log(`  most browser views at once: ${maxViews} (kept spaces: 3); web processes ended: ${gone}`);
  } finally {
    await app.stop();
    await server.close();
  }
}, { timeoutMs: 300000 });
