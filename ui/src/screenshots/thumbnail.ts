// Tiles show a small copy of each screenshot. The full image arrives as a data URL of several
// megabytes and decodes to w × h × 4 bytes; a tile keeps neither, only a downscaled PNG held as an
// object URL. Two tiles load at a time (one being read, one being shrunk), so opening a panel of
// twenty 4K screenshots never holds twenty files at once, and the shrinking runs on the image
// thread, so the page keeps drawing meanwhile.

import { offThreadImages, thumbnailOffThread } from "./imageJobs";
import { screenshotDataUrl } from "./screenshotFiles";

/** Twice a tile's displayed size, so the copy stays sharp on a 2× screen. */
export const THUMB_WIDTH = 288;
export const THUMB_HEIGHT = 192;
/** One tile is shrunk while the next one's file comes over the bridge. */
const CONCURRENT_DECODES = 2;

/** The size of the copy: scaled down (never up) until it just covers THUMB_WIDTH × THUMB_HEIGHT. */
export function thumbnailSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, Math.max(THUMB_WIDTH / width, THUMB_HEIGHT / height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

let running = 0;
const waiting: (() => void)[] = [];

async function withDecodeSlot<T>(work: () => Promise<T>): Promise<T> {
  if (running >= CONCURRENT_DECODES) await new Promise<void>((resolve) => waiting.push(resolve));
  running++;
  try {
    return await work();
  } finally {
    running--;
    waiting.shift()?.();
  }
}

/** Width and height from a PNG's header, or null when the bytes are no PNG. */
export function pngSize(header: Uint8Array): { width: number; height: number } | null {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (header.length < 24 || signature.some((b, i) => header[i] !== b)) return null;
  const view = new DataView(header.buffer, header.byteOffset, header.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

function headerOf(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(",");
  const bin = atob(dataUrl.slice(comma + 1, comma + 1 + 32));
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

// Decoded from a blob into an image bitmap that is closed at once: an <img> of a data URL would
// leave the full decoded image in the page's memory cache.
async function downscale(dataUrl: string): Promise<Blob> {
  const natural = pngSize(headerOf(dataUrl));
  if (natural && offThreadImages()) {
    const size = thumbnailSize(natural.width, natural.height);
    return thumbnailOffThread(dataUrl, size.width, size.height);
  }
  const source = await (await fetch(dataUrl)).blob();
  const size = natural ? thumbnailSize(natural.width, natural.height) : null;
  const bitmap = size
    ? await createImageBitmap(source, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: "high" })
    : await createImageBitmap(source);
  try {
    const out = size ?? thumbnailSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = out.width;
    canvas.height = out.height;
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no 2D canvas");
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(bitmap, 0, 0, out.width, out.height);
    return await new Promise((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("thumbnail encode failed"))), "image/png"),
    );
  } finally {
    bitmap.close();
  }
}

/** An object URL of the screenshot's small copy; the caller revokes it. */
export function loadThumbnail(path: string): Promise<string> {
  return withDecodeSlot(async () => URL.createObjectURL(await downscale(await screenshotDataUrl(path))));
}
