// Speed of the Memory tool in the real window (prints figures, asserts no speed), on projects of
// growing size: a search from the click to its drawn results, the map's first drawing, the graph
// command's round trip, and the frame after a zoom step (the map draws at most 50 nodes whatever
// the graph holds). Run: scripts/e2e.sh e2e/memory.bench.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { assert, test } from "./harness.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

const SIZES = (process.env.BRIVANE_BENCH_MEMORY_FILES ?? "20,400,4000").split(",").map(Number);
const load = () => os.loadavg()[0].toFixed(1);
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const ms = (x) => `${x.toFixed(1)} ms`;

function project(dir, files) {
  for (let i = 0; i < files; i++) {
    const folder = path.join(dir, `src${Math.floor(i / 400)}`);
    if (i % 400 === 0) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(
      path.join(folder, `widget${i}.ts`),
      `import { base } from "./base";\n// A widget of the shop.\nexport function widget${i}(a: number): number {\n  return base(a) + ${i};\n}\n` +
        `export class WidgetPanel${i} {\n  render(): string {\n    return "widget ${i}";\n  }\n}\n`,
    );
  }
}

/** Runs `fn` in the page and gives its value; a failure in the page fails the benchmark. */
async function inPage(app, fn, ...args) {
  const r = await app.run(fn, ...args);
  if (!r.ok) throw new Error(`in the page: ${r.value}`);
  return r.value;
}

async function waitFor(app, predicate, what, timeout) {
  await app.browser.waitUntil(predicate, { timeout, interval: 200, timeoutMsg: `timed out waiting for ${what}` });
}

/** Times (ms) from the search button's click to the drawn answer, one query after another. */
const searchTimes = (app, queries) =>
  inPage(app, async (queries) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const tool = document.querySelector("[data-slot=memory-workspace]");
    const input = tool.querySelector("form input");
    const button = tool.querySelector("form button");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const times = [];
    const inDom = [];
    for (const q of queries) {
      setValue.call(input, q);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      await frame();
      const t0 = performance.now();
      // Done when the button, disabled while the search runs, is enabled again.
      await new Promise((resolve) => {
        let sawBusy = false;
        const watch = new MutationObserver(() => {
          if (button.disabled) sawBusy = true;
          else if (sawBusy) {
            inDom.push(performance.now() - t0);
            watch.disconnect();
            resolve();
          }
        });
        watch.observe(button, { attributes: true, attributeFilter: ["disabled"] });
        button.click();
      });
      await frame();
      times.push(performance.now() - t0);
    }
    return { times, inDom, shown: tool.querySelectorAll("[data-slot=memory-node]").length, error: tool.querySelector("[role=alert]")?.textContent ?? null, value: input.value };
  }, queries);

test("memory tool speed at several project sizes", async () => {
  for (const files of SIZES) {
    const app = await startTerminalApp({ prepare: ({ workdir }) => project(workdir, files) });
    try {
      const status = async () => (await app.invoke("memory_status", { spaceId: "space-1" })).value;
      const indexStart = Date.now();
      await waitFor(app, async () => {
        const s = await status();
        return s && s.state === "ready" && s.indexedFiles >= files;
      }, `${files} indexed files`, 600000);
      const indexSeconds = (Date.now() - indexStart) / 1000;

      const show = await app.browser.$('button[aria-label="Show panel"]');
      if (await show.isExisting()) await show.click();
      await (await app.browser.$('button[aria-label="Memory"]')).click();
      await (await app.browser.$("[data-slot=memory-workspace] form input")).waitForExist({ timeout: 15000 });

      const queries = Array.from({ length: 12 }, (_, i) => `widget${(i * 37) % files}`);
      const search = await searchTimes(app, queries);
      assert(search.shown > 0, `the searches found nodes: ${JSON.stringify(search)}`);

      const map = await inPage(app, async () => {
        const tab = [...document.querySelectorAll('[data-slot=memory-workspace] [role="tab"]')].find((b) => b.textContent === "Map");
        const t0 = performance.now();
        tab.click();
        await new Promise((resolve) => {
          const check = () => (document.querySelectorAll("[data-node-id]").length > 0 ? requestAnimationFrame(resolve) : requestAnimationFrame(check));
          check();
        });
        return { first: performance.now() - t0, nodes: document.querySelectorAll("[data-node-id]").length };
      });

      const searchCalls = await inPage(app, async (queries) => {
        const times = [];
        for (const query of queries) {
          const t0 = performance.now();
          await window.__BRIVANE__.invoke("memory_search", { spaceId: "space-1", query, limit: 30 });
          times.push(performance.now() - t0);
        }
        return times;
      }, queries);
      const graphCalls = await inPage(app, async () => {
        const times = [];
        for (let i = 0; i < 10; i++) {
          const t0 = performance.now();
          await window.__BRIVANE__.invoke("memory_graph", {
            spaceId: "space-1",
            filters: ["file", "symbol", "decision", "task", "session", "test"],
            limit: 50,
          });
          times.push(performance.now() - t0);
        }
        return times;
      });

      const zoom = await inPage(app, async () => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const times = [];
        for (let i = 0; i < 10; i++) {
          const button = document.querySelector(`button[aria-label="${i % 2 ? "Zoom out" : "Zoom in"}"]`);
          const t0 = performance.now();
          button.click();
          await frame();
          times.push(performance.now() - t0);
        }
        return times;
      });

      console.log(
        `memory tool, ${files} files (index ready ${indexSeconds.toFixed(1)} s after the window): ` +
          `search click to results in the page median ${ms(quantile(search.inDom, 0.5))}, p90 ${ms(quantile(search.inDom, 0.9))}, to drawn median ${ms(quantile(search.times, 0.5))} (memory_search round trip alone median ${ms(quantile(searchCalls, 0.5))}); ` +
          `map first drawing ${ms(map.first)} (${map.nodes} nodes); ` +
          `memory_graph round trip median ${ms(quantile(graphCalls, 0.5))}; ` +
          `zoom step to drawn frame median ${ms(quantile(zoom, 0.5))}, max ${ms(Math.max(...zoom))}; load ${load()}`,
      );
    } finally {
      await app.stop();
    }
  }
}, { timeoutMs: 1800000 });
