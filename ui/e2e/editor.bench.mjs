// The Editor tool's speed in the real window:
// - opening a 10 MiB source file, from the click on its row to its text drawn, against building the
//   same editor view from the same text already in the page (goal: at most 2 times);
// - a keystroke at the end of that file, from the change to its frame drawn (goal: under 50 ms), and a
//   key pressed through the driver, from its event in the page to its frame drawn;
// - the page's memory growth for that file: the resident size of the web process before and after
//   (goal: under 10 times the file's size);
// - opening a folder of 20,000 entries in the tree, from the click to its rows drawn (goal: 300 ms).
import fs from "node:fs";
import path from "node:path";
import { test, webProcessRssKb } from "./harness.mjs";
import { saveShot, screenshotOf } from "./screen.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

const MiB = 1 << 20;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;
const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0];

/** A TypeScript source of about `bytes` bytes. */
function source(bytes) {
  const unit = "export function add(a: number, b: number): number {\n  // sum of two numbers\n  return a + b + 42;\n}\n\n";
  return unit.repeat(Math.ceil(bytes / unit.length));
}

/**
 * Clicks the row from the page and checks `done` in each frame before it is drawn; resolves with the
 * ms until the first frame where it holds has been drawn (a message posted in the frame's callback
 * is handled just after the drawing).
 */
const timedClick = (app, selector, doneSrc) =>
  app.run(
    (selector, doneSrc) =>
      new Promise((resolve, reject) => {
        const done = (0, eval)("(" + doneSrc + ")");
        const row = document.querySelector(selector);
        if (!row) return reject(new Error("no row " + selector));
        const started = performance.now();
        row.click();
        const check = () => {
          if (!done()) return requestAnimationFrame(check);
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(performance.now() - started);
          ch.port2.postMessage(null);
        };
        requestAnimationFrame(check);
      }),
    selector,
    doneSrc.toString(),
  );

async function must(result, what) {
  if (!result.ok) throw new Error(`${what}: ${result.value}`);
  return result.value;
}

test("editor speed in the real window", async () => {
  const app = await startTerminalApp({ layout: { type: "terminal", id: "pane-a" }, requestTimeoutMs: 120000 });
  try {
    const { workdir } = app;
    const bigFolder = path.join(workdir, "many");
    fs.mkdirSync(bigFolder);
    for (let i = 0; i < 20000; i++) fs.writeFileSync(path.join(bigFolder, `entry-${String(i).padStart(5, "0")}.txt`), "");
    const sizes = [1, 10];
    for (const mib of sizes) fs.writeFileSync(path.join(workdir, `big${mib}.ts`), source(mib * MiB));
    fs.writeFileSync(path.join(workdir, "small.ts"), source(2000));

    await (await app.browser.$('button[aria-label="Show panel"]')).click();
    await (await app.browser.$('button.workspace-tab[aria-label="Editor"]')).click();
    await (await app.browser.$(`[data-slot=editor-tree] [data-path="${bigFolder}"]`)).waitForExist({ timeout: 30000 });
    console.log(`  load average ${load()}`);

    for (const mib of sizes) {
      const file = path.join(workdir, `big${mib}.ts`);
      const text = fs.readFileSync(file, "utf8");
      // Opened four times (the tab closed in between). The first opening warms the page's code up
      // for this size, as it is already warm when the view is built three times below; the least of
      // the other three is compared with the least build. The memory is that of the first opening.
      const opens = [];
      let rssBefore = 0;
      let rssAfter = 0;
      for (let i = 0; i < 4; i++) {
        if (i > 0) {
          await app.run((p) => document.querySelector(`[data-slot=editor-tabs] [data-path="${p}"] button`).click(), file);
          await app.browser.waitUntil(() => app.browser.execute((p) => !document.querySelector(`[data-slot=editor-tabs] [data-path="${p}"]`), file), { timeout: 10000 });
          await new Promise((r) => setTimeout(r, 500));
        } else rssBefore = webProcessRssKb(app.programPid);
        opens.push(
          await must(
            await timedClick(app, `[data-slot=editor-tree] [data-path="${file}"]`, `() => document.querySelector("[data-slot=editor-tabs] [aria-selected=true]")?.dataset.path === ${JSON.stringify(file)} && window.__BRIVANE_EDITOR__?.docLength() === ${text.length} && !!document.querySelector("[data-slot=code-editor] .cm-line")`),
            "open",
          ),
        );
        if (i === 0) {
          await new Promise((r) => setTimeout(r, 1500));
          rssAfter = webProcessRssKb(app.programPid);
        }
      }
      const open = Math.min(...opens.slice(1));
      saveShot(await screenshotOf(app, "[data-slot=editor-workspace]"), `editor-bench-${mib}mib-opened`);
      // The same text already in the page, made into a view the same way.
      const builds = [];
      for (let i = 0; i < 3; i++)
        builds.push(await must(await app.run((p) => window.__BRIVANE__.invoke("read_file", { path: p }).then((t) => window.__BRIVANE_EDITOR__.buildView(p, t)), file), "build"));
      const fetches = [];
      for (let i = 0; i < 3; i++)
        fetches.push(await must(await app.run((p) => { const t0 = performance.now(); return window.__BRIVANE__.invoke("read_file", { path: p }).then(() => performance.now() - t0); }, file), "read"));
      const keys = [];
      const handled = [];
      for (let i = 0; i < 15; i++) {
        const k = await must(await app.run(() => window.__BRIVANE_EDITOR__.typeAtEnd("x")), "type");
        keys.push(k.drawnMs);
        handled.push(k.handledMs);
      }
      const pressed = [];
      for (let i = 0; i < 15; i++) {
        await must(await app.run(() => window.__BRIVANE_EDITOR__.armKeystroke()), "arm");
        await app.browser.keys("x");
        pressed.push(await must(await app.run(() => window.__BRIVANE_EDITOR__.keystroke()), "key"));
      }
      saveShot(await screenshotOf(app, "[data-slot=editor-workspace]"), `editor-bench-${mib}mib-typed-at-end`);
      const growth = ((rssAfter - rssBefore) * 1024) / (mib * MiB);
      console.log(
        `  ${mib} MiB file: open ${ms(open)} (of ${opens.slice(1).map((x) => x.toFixed(0)).join(", ")}; first ${opens[0].toFixed(0)}), view from text in page ${ms(Math.min(...builds))}, ratio ${(open / Math.min(...builds)).toFixed(2)} (goal <= 2; read_file round trip alone ${ms(Math.min(...fetches))}); ` +
          `keystroke drawn median ${ms(median(keys))}, worst ${ms(Math.max(...keys))} (goal < 50 ms), handled median ${ms(median(handled))}; ` +
          `key pressed drawn median ${ms(median(pressed))}, worst ${ms(Math.max(...pressed))}; ` +
          `web process grew ${((rssAfter - rssBefore) / 1024).toFixed(1)} MiB = ${growth.toFixed(1)}x the file (goal < 10x)`,
      );
    }

    // The floor of the keystroke figure on this machine: the same keystroke in a small file.
    const small = path.join(workdir, "small.ts");
    await must(await timedClick(app, `[data-slot=editor-tree] [data-path="${small}"]`, `() => window.__BRIVANE_EDITOR__?.docLength() === ${source(2000).length}`), "open small");
    const smallKeys = [];
    for (let i = 0; i < 15; i++) smallKeys.push((await must(await app.run(() => window.__BRIVANE_EDITOR__.typeAtEnd("x")), "type")).drawnMs);
    const smallPressed = [];
    for (let i = 0; i < 15; i++) {
      await must(await app.run(() => window.__BRIVANE_EDITOR__.armKeystroke()), "arm");
      await app.browser.keys("x");
      smallPressed.push(await must(await app.run(() => window.__BRIVANE_EDITOR__.keystroke()), "key"));
    }
    console.log(
      `  keystroke in a 2 KB file: median ${ms(median(smallKeys))}, worst ${ms(Math.max(...smallKeys))}; ` +
        `key pressed drawn median ${ms(median(smallPressed))}, worst ${ms(Math.max(...smallPressed))}`,
    );

    const first = path.join(bigFolder, "entry-00000.txt");
    const folder = await must(
      await timedClick(app, `[data-slot=editor-tree] [data-path="${bigFolder}"]`, `() => !!document.querySelector('[data-slot=editor-tree] [data-path="${first}"]')`),
      "folder",
    );
    const drawn = await app.browser.execute(() => document.querySelectorAll("[data-slot=editor-tree] [role=treeitem]").length);
    const listing = await must(
      await app.run((p) => { const t0 = performance.now(); return window.__BRIVANE__.invoke("read_dir", { path: p }).then(() => performance.now() - t0); }, bigFolder),
      "read_dir",
    );
    console.log(`  folder of 20,000 entries: drawn in ${ms(folder)} (goal <= 300 ms; read_dir round trip alone ${ms(listing)}), ${drawn} rows in the page`);
  } finally {
    await app.stop();
  }
});
