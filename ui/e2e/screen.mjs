// What the real window shows, judged from its pixels rather than from the DOM.
//
//   screenshotOf(app, element) -> Promise<Image>
//     WebDriver's screenshot of the window, cropped to the element's box in device pixels.
//     `app` is what harness.mjs's startApp returns; `element` is a WebdriverIO element or a CSS
//     selector. An Image is a pngjs PNG: { width, height, data } with RGBA bytes, row by row.
//   readText(image) -> Promise<string>
//     The text Tesseract reads in the image, after preparing it the way terminal text reads best:
//     grey, inverted when the background is dark (so the ink is dark on light), scaled 2x.
//     readText(image, { scale: 3 }) scales 3x instead, which small interface text (12 px and
//     less) often needs.
//   expectOnScreen(app, element, text, options) -> Promise<string>
//     Reads the element on screen again and again until `text` is read, and returns what was
//     read. `text` is a RegExp, or a string matched with runs of white space made single and "I",
//     "l" and "|" taken as one (the same stroke in many sans fonts). Tries alternate between
//     reading at 2x and at 3x. On time-out it saves the last screenshot under build/e2e-shots/
//     and fails with the text that was read.
//     options: timeout (ms, 15000), interval (ms between reads, 300), name (of the saved shot).
//   inkRatio(image) -> number
//     The share (0..1) of pixels that differ from the image's background, taken as its most
//     common colour: near 0 for a blank pane or canvas.
//
// Also: saveShot(image, name) writes an image to build/e2e-shots/<name>.png and returns the path.
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { PNG } from "pngjs";
import { AssertionError, root } from "./harness.mjs";

/** Where the suites leave the screenshots that anyone can look at after a run. */
export const shotsDir = process.env.BRIVANE_E2E_SHOTS ?? path.join(root, "build", "e2e-shots");

async function boxOf(app, element) {
  const el = typeof element === "string" ? await app.browser.$(element) : element;
  if (!(await el.isExisting())) throw new AssertionError(`no element ${typeof element === "string" ? element : el.selector} to take a screenshot of`);
  return app.browser.execute((node) => {
    const r = node.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height, viewport: window.innerWidth };
  }, el);
}

/** WebDriver's screenshot of the window cropped to the element's box, in device pixels. */
export async function screenshotOf(app, element) {
  const box = await boxOf(app, element);
  const shot = PNG.sync.read(Buffer.from(await app.browser.takeScreenshot(), "base64"));
  // Device pixels per CSS pixel, from the screenshot itself rather than what the page believes.
  const scale = box.viewport > 0 ? shot.width / box.viewport : 1;
  const x0 = Math.max(0, Math.round(box.x * scale));
  const y0 = Math.max(0, Math.round(box.y * scale));
  const x1 = Math.min(shot.width, Math.round((box.x + box.width) * scale));
  const y1 = Math.min(shot.height, Math.round((box.y + box.height) * scale));
  if (x1 <= x0 || y1 <= y0) throw new AssertionError(`the element's box ${JSON.stringify(box)} is not on screen`);
  const out = new PNG({ width: x1 - x0, height: y1 - y0 });
  PNG.bitblt(shot, out, x0, y0, out.width, out.height, 0, 0);
  return out;
}

const luminance = (d, i) => 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];

/** Grey, dark ink on light, `scale` times the size: what Tesseract reads screen text best from. */
function prepareForOcr(image, scale) {
  const { width, height, data } = image;
  let sum = 0;
  for (let i = 0; i < data.length; i += 4) sum += luminance(data, i);
  const invert = sum / (width * height) < 128;
  const out = new PNG({ width: width * scale, height: height * scale, colorType: 0 });
  for (let y = 0; y < out.height; y++) {
    for (let x = 0; x < out.width; x++) {
      const v = luminance(data, (Math.floor(y / scale) * width + Math.floor(x / scale)) * 4);
      const o = (y * out.width + x) * 4;
      out.data[o] = out.data[o + 1] = out.data[o + 2] = invert ? 255 - v : v;
      out.data[o + 3] = 255;
    }
  }
  return out;
}

/** The text Tesseract reads in the image (lines as it finds them). */
export async function readText(image, { scale = 2 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "brivane-ocr-"));
  try {
    const file = path.join(dir, "screen.png");
    fs.writeFileSync(file, PNG.sync.write(prepareForOcr(image, scale), { colorType: 0 }));
    // Page mode 6: one block of lines, which a terminal's screen is. One thread: suites run beside
    // each other on a shared machine.
    return await new Promise((resolve, reject) => {
      execFile(
        "tesseract",
        [file, "stdout", "--psm", "6", "-l", "eng"],
        { env: { ...process.env, OMP_THREAD_LIMIT: "1" }, maxBuffer: 16 << 20 },
        (err, stdout, stderr) => (err ? reject(new Error(`tesseract failed: ${stderr || err.message}`)) : resolve(stdout)),
      );
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** Writes the image to build/e2e-shots/<name>.png; returns the file's path. */
export function saveShot(image, name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  const file = path.join(shotsDir, `${name.replace(/[^\w.-]+/g, "-")}.png`);
  fs.writeFileSync(file, PNG.sync.write(image));
  return file;
}

const squeeze = (s) => s.replace(/\s+/g, " ").replace(/[Il|]/g, "l").trim();

/** Waits until `text` is read on screen in the element; returns what was read. */
export async function expectOnScreen(app, element, text, options = {}) {
  const { timeout = 15000, interval = 300, name = "expect-on-screen" } = options;
  const found = typeof text === "string" ? (read) => squeeze(read).includes(squeeze(text)) : (read) => text.test(read);
  const end = Date.now() + timeout;
  let image = null;
  let read = "";
  let lastError = null;
  for (let attempt = 0; ; attempt++) {
    try {
      image = await screenshotOf(app, element);
      read = await readText(image, { scale: attempt % 2 ? 3 : 2 });
      lastError = null;
      if (found(read)) return read;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() >= end) break;
    await new Promise((r) => setTimeout(r, interval));
  }
  const saved = image ? saveShot(image, `failed-${name}`) : "no screenshot";
  throw new AssertionError(
    `${JSON.stringify(String(text))} was not read on screen within ${timeout} ms (${saved})` +
      (lastError ? `; last error: ${lastError.message}` : "") +
      `; read:\n${read.trimEnd() || "(nothing)"}`,
  );
}

/** The share of pixels that differ from the image's most common colour. */
export function inkRatio(image) {
  const { data } = image;
  const pixels = data.length / 4;
  if (pixels === 0) return 0;
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  let background = 0;
  let most = -1;
  for (const [key, n] of counts) if (n > most) [background, most] = [key, n];
  const [r, g, b] = [background >> 16, (background >> 8) & 255, background & 255];
  // A little tolerance: a background drawn with slight noise (dithering, compression) is not ink.
  let ink = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) > 24) ink++;
  }
  return ink / pixels;
}

/**
 * Waits until the element's screenshot has more than `min` ink: the DOM can hold text a frame or
 * two before the window shows it. Returns the last screenshot; a timeout saves it and fails.
 */
export async function expectInk(app, element, min, options = {}) {
  const { timeout = 10000, interval = 200, name = "expect-ink", what = "the element draws" } = options;
  const end = Date.now() + timeout;
  let image = null;
  for (;;) {
    image = await screenshotOf(app, element);
    if (inkRatio(image) > min) return image;
    if (Date.now() >= end) break;
    await new Promise((r) => setTimeout(r, interval));
  }
  const saved = saveShot(image, `failed-${name}`);
  throw new AssertionError(`${what}: ${(inkRatio(image) * 100).toFixed(2)}% ink after ${timeout} ms, wanted over ${(min * 100).toFixed(2)}% (${saved})`);
}
