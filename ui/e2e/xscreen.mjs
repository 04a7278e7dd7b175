// The X display's own pixels (xwd of the root window), for what WebDriver's screenshot leaves out:
// native child web views lie above the page and are not part of the page's snapshot.
//
//   displayShot() -> Promise<Image>            the whole display as a pngjs PNG (RGBA)
//   windowOrigin(app) -> Promise<{x, y}>       where the page's top left lies on the display
//   displayShotOf(app, box) -> Promise<Image>  the display cropped to a box in page pixels
import { execFile } from "node:child_process";
import { PNG } from "pngjs";

function xwd() {
  return new Promise((resolve, reject) =>
    execFile("xwd", ["-root", "-silent"], { encoding: "buffer", maxBuffer: 64 << 20 }, (err, out) => (err ? reject(err) : resolve(out))),
  );
}

/** Decodes an XWD image of a TrueColor display with 24 or 32 bits per pixel. */
function decodeXwd(buf) {
  const h = (i) => buf.readUInt32BE(i * 4);
  const headerSize = h(0);
  const width = h(4);
  const height = h(5);
  const byteOrder = h(7);
  const bitsPerPixel = h(11);
  const bytesPerLine = h(12);
  const ncolors = h(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel is not handled`);
  const bytes = bitsPerPixel / 8;
  const at = headerSize + ncolors * 12;
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = at + y * bytesPerLine + x * bytes;
      const pixel = byteOrder === 0 ? buf.readUIntLE(i, bytes) : buf.readUIntBE(i, bytes);
      const o = (y * width + x) * 4;
      png.data[o] = (pixel >> 16) & 255;
      png.data[o + 1] = (pixel >> 8) & 255;
      png.data[o + 2] = pixel & 255;
      png.data[o + 3] = 255;
    }
  }
  return png;
}

export async function displayShot() {
  return decodeXwd(await xwd());
}

/** The page's top left on the display (the window's content origin). */
export async function windowOrigin(app) {
  const r = await app.browser.getWindowRect();
  const inner = await app.browser.execute(() => ({ w: window.innerWidth, h: window.innerHeight, sx: window.screenX, sy: window.screenY }));
  // An undecorated window: its frame is its content.
  return { x: r.x + Math.max(0, r.width - inner.w), y: r.y + Math.max(0, r.height - inner.h) };
}

/** The display's pixels under a box given in the page's CSS pixels. */
export async function displayShotOf(app, box) {
  const origin = await windowOrigin(app);
  const shot = await displayShot();
  const x0 = Math.max(0, Math.round(origin.x + box.x));
  const y0 = Math.max(0, Math.round(origin.y + box.y));
  const width = Math.min(shot.width - x0, Math.round(box.width));
  const height = Math.min(shot.height - y0, Math.round(box.height));
  const out = new PNG({ width, height });
  PNG.bitblt(shot, out, x0, y0, width, height, 0, 0);
  return out;
}
