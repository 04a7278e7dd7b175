// Tiles show a small copy of each screenshot. The full image arrives as a data URL of several
// megabytes and decodes to w × h × 4 bytes; a tile keeps neither, only a downscaled PNG held as an
// object URL. At most two images are decoded at a time, so opening a panel of twenty 4K screenshots
// never holds twenty full decodes at once.

import { screenshotDataUrl } from "./screenshotFiles";

/** Twice a tile's displayed size, so the copy stays sharp on a 2× screen. */
export const THUMB_WIDTH = 288;
export const THUMB_HEIGHT = 192;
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

async function downscale(dataUrl: string): Promise<Blob> {
  const img = new Image();
  img.src = dataUrl;
  await img.decode();
  const size = thumbnailSize(img.naturalWidth, img.naturalHeight);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no 2D canvas");
  ctx.imageSmoothingQuality = "high";
  ctx.drawImage(img, 0, 0, size.width, size.height);
  img.src = "";
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("thumbnail encode failed"))), "image/png"),
  );
}

/** An object URL of the screenshot's small copy; the caller revokes it. */
export function loadThumbnail(path: string): Promise<string> {
  return withDecodeSlot(async () => URL.createObjectURL(await downscale(await screenshotDataUrl(path))));
}
