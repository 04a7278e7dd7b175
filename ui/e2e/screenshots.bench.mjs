// The screenshots panel's speed in the real window:
// - opening the panel on a folder of 20 screenshots of 3840 × 2160, from the click to all 20 tiles
//   drawn, and the web process's memory growth for it (goal: under 100 MB: tiles keep a small copy);
// - the bridge's rate for a multi-megabyte command answer (a 4K screenshot as a data URL) against a
//   channel carrying as many bytes in the same run;
// - saving a 4K annotation: the time from the click on Save to the editor closed, and the longest
//   gap between two frames meanwhile (the page stays responsive: the PNG is encoded off its thread;
//   goal: no gap of 100 ms or more), then the reload of the panel's tiles that follows.
import fs from "node:fs";
import path from "node:path";
import { PNG } from "pngjs";
import { test, webProcessRssKb } from "./harness.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

const MB = 1e6;
// The page answers within a tenth of a second while it saves: no frame waits longer.
const GAP_GOAL_MS = 100;
const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0];
const ms = (x) => `${x.toFixed(0)} ms`;

/** A 4K image: gradients with text-like stripes (noise = false), or random pixels. */
function image4k(noise) {
  const width = 3840;
  const height = 2160;
  const png = new PNG({ width, height });
  const d = png.data;
  let seed = 12345;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (noise) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        d[i] = seed >>> 24;
        d[i + 1] = (seed >>> 16) & 255;
        d[i + 2] = (seed >>> 8) & 255;
      } else {
        const glyph = y % 24 < 14 && x % 9 < 6 && ((x * 7 + y * 3) >> 4) % 5 !== 0 && (y >> 5) % 3 !== 2;
        d[i] = glyph ? 230 : (x * 255) / width;
        d[i + 1] = glyph ? 230 : (y * 255) / height;
        d[i + 2] = glyph ? 230 : 80;
      }
      d[i + 3] = 255;
    }
  return PNG.sync.write(png, { deflateLevel: 1 });
}

async function must(result, what) {
  if (!result.ok) throw new Error(`${what}: ${result.value}`);
  return result.value;
}

test("screenshots panel, bridge answers and annotation save", async () => {
  const app = await startTerminalApp({ env: { BRIVANE_BENCH: "1" }, requestTimeoutMs: 600_000 });
  try {
    await app.browser.setTimeout({ script: 300_000 });
    const folder = path.join(app.dataHome, "com.orlo.brivane-desktop", "screenshots");
    fs.mkdirSync(folder, { recursive: true });
    const text = image4k(false);
    for (let i = 0; i < 20; i++) fs.writeFileSync(path.join(folder, `screenshot_17000000000${String(i).padStart(2, "0")}.png`), text);
    const noisePath = path.join(app.dataHome, "noise.png");
    fs.writeFileSync(noisePath, image4k(true));
    console.log(`load ${load()}; 20 text-and-gradient 4K PNGs of ${(text.length / MB).toFixed(2)} MB each`);

    await new Promise((r) => setTimeout(r, 2000));
    const rssBefore = webProcessRssKb(app.programPid);
    // The web process's memory is sampled while the tiles load: the peak, and what stays.
    let peakKb = rssBefore;
    const sampler = setInterval(() => (peakKb = Math.max(peakKb, webProcessRssKb(app.programPid))), 100);
    const open = await must(
      await app.run(
        () =>
          new Promise((resolve) => {
            const t0 = performance.now();
            let last = t0;
            let gap = 0;
            document.querySelector('[data-slot="screenshot-panel"] button[aria-label^="Screenshots ("]').click();
            const check = () => {
              const now = performance.now();
              gap = Math.max(gap, now - last);
              last = now;
              const imgs = [...document.querySelectorAll("[data-screenshot-tile] img")];
              if (imgs.length === 20 && imgs.every((i) => i.complete && i.naturalWidth > 0)) resolve({ total: now - t0, gap });
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }),
      ),
      "opening the panel",
    );
    await new Promise((r) => setTimeout(r, 1000));
    clearInterval(sampler);
    const grownMb = (webProcessRssKb(app.programPid) - rssBefore) / 1024;
    const peakMb = (peakKb - rssBefore) / 1024;
    console.log(
      `panel with 20 4K screenshots (load ${load()}): all tiles shown after ${ms(open.total)}, longest frame gap meanwhile ${ms(open.gap)}; ` +
        `web process grew ${grownMb.toFixed(1)} MB a second later, ${peakMb.toFixed(1)} MB at most while loading ` +
        `(goal under 100 MB: ${Math.max(grownMb, peakMb) < 100 ? "met" : "NOT met"})`,
    );

    // A noise image's data URL through a command answer, against a channel of as many bytes.
    const noiseCopy = path.join(folder, "screenshot_1600000000000.png");
    fs.copyFileSync(noisePath, noiseCopy);
    const bridge = await must(
      await app.run(async (p) => {
        const runs = [];
        let bytes = 0;
        for (let k = 0; k < 3; k++) {
          const t0 = performance.now();
          const url = await window.__BRIVANE__.invoke("screenshot_data_url", { path: p });
          runs.push(performance.now() - t0);
          bytes = url.length;
        }
        const chunk = 64 * 1024;
        const count = Math.ceil(bytes / chunk);
        const channel = [];
        for (let k = 0; k < 3; k++)
          channel.push(
            await new Promise((resolve, reject) => {
              let got = 0;
              const ch = new window.__BRIVANE__.Channel();
              const t0 = performance.now();
              ch.onmessage = (d) => {
                got += d.byteLength;
                if (got >= chunk * count) resolve(performance.now() - t0);
              };
              window.__BRIVANE__.invoke("bench_channel", { onData: ch, chunk, count }).catch(reject);
            }),
          );
        const best = (xs) => Math.min(...xs);
        return { bytes, answer: best(runs), channel: best(channel), channelBytes: chunk * count };
      }, noiseCopy.split(path.sep).join("/")),
      "the bridge rates",
    );
    console.log(
      `command answer of ${(bridge.bytes / MB).toFixed(1)} MB (4K noise PNG as a data URL): ${ms(bridge.answer)}, ` +
        `${(bridge.bytes / MB / (bridge.answer / 1000)).toFixed(0)} MB/s; channel of ${(bridge.channelBytes / MB).toFixed(1)} MB: ` +
        `${ms(bridge.channel)}, ${(bridge.channelBytes / MB / (bridge.channel / 1000)).toFixed(0)} MB/s`,
    );
    fs.rmSync(noiseCopy);

    // Annotation save of a 4K image.
    const save = await must(
      await app.run(
        () =>
          new Promise((resolve, reject) => {
            const tile = document.querySelector("[data-screenshot-tile]");
            tile.querySelector('button[aria-label="Edit / annotate"]').click();
            const waitFor = (pred, then) => {
              const t = () => (pred() ? then() : requestAnimationFrame(t));
              requestAnimationFrame(t);
            };
            waitFor(
              () => {
                const c = document.querySelector('[data-slot="annotation-editor"] canvas');
                return c && c.style.visibility === "visible" && c.width === 3840;
              },
              () => {
                const canvas = document.querySelector('[data-slot="annotation-editor"] canvas');
                const r = canvas.getBoundingClientRect();
                const at = (fx, fy) => ({ clientX: r.left + r.width * fx, clientY: r.top + r.height * fy, pointerId: 1, bubbles: true, button: 0 });
                canvas.dispatchEvent(new PointerEvent("pointerdown", at(0.2, 0.2)));
                canvas.dispatchEvent(new PointerEvent("pointermove", at(0.6, 0.7)));
                canvas.dispatchEvent(new PointerEvent("pointerup", at(0.6, 0.7)));
                let last = performance.now();
                let gap = 0;
                let done = false;
                const frame = () => {
                  const now = performance.now();
                  gap = Math.max(gap, now - last);
                  last = now;
                  if (!done) requestAnimationFrame(frame);
                };
                requestAnimationFrame(frame);
                let t0 = 0;
                let drawGap = 0;
                // The rectangle is painted first (a user moves to Save after drawing), then saved.
                setTimeout(() => {
                  drawGap = gap;
                  gap = 0;
                  t0 = performance.now();
                  save();
                }, 500);
                const save = () => {
                document.querySelector('button[aria-label="Save"]').click();
                // Then the panel reloads its tiles: the frames are followed until all show again.
                waitFor(
                  () => !document.querySelector('[data-slot="annotation-editor"]'),
                  () => {
                    const total = performance.now() - t0;
                    const saveGap = gap;
                    gap = 0;
                    const imgs = () => [...document.querySelectorAll("[data-screenshot-tile] img")];
                    const shown = () => imgs().length === 20 && imgs().every((i) => i.complete && i.naturalWidth > 0);
                    const before = new Set(imgs().map((i) => i.src));
                    waitFor(
                      () => shown() && imgs().every((i) => !before.has(i.src)),
                      () => {
                        done = true;
                        resolve({ total, gap: saveGap, drawGap, reload: performance.now() - t0 - total, reloadGap: gap });
                      },
                    );
                  },
                );
                };
                setTimeout(() => reject(new Error("the editor did not close, or the tiles did not show again")), 180000);
              },
            );
          }),
      ),
      "the annotation save",
    );
    console.log(
      `drawing a rectangle on the 3840 × 2160 image: longest frame gap ${ms(save.drawGap)}; ` +
        `annotation save (load ${load()}): ${ms(save.total)}; longest frame gap meanwhile ${ms(save.gap)} ` +
        `(goal under ${ms(GAP_GOAL_MS)}: ${save.gap < GAP_GOAL_MS ? "met" : "NOT met"}); ` +
        `the 20 tiles reloaded ${ms(save.reload)} later, longest frame gap meanwhile ${ms(save.reloadGap)}`,
    );
  } finally {
    await app.stop();
  }
}, { timeoutMs: 600_000 });
