// Tiles show a small copy of each screenshot, made on the native side (`screenshot_thumbnail`): the
// page receives a few kilobytes instead of the whole file and never decodes the full image, whose
// w × h × 4 bytes the engine would keep long after (tens of megabytes for each 4K screenshot). A
// tile holds its copy as an object URL. Two copies are asked for at a time, which keeps the native
// side to two full decodes at once however many tiles there are.

import { screenshotThumbnail } from "./screenshotFiles";

/** Twice a tile's displayed size, so the copy stays sharp on a 2× screen. */
export const THUMB_WIDTH = 288;
export const THUMB_HEIGHT = 192;
const CONCURRENT_LOADS = 2;

let running = 0;
const waiting: (() => void)[] = [];

async function withLoadSlot<T>(work: () => Promise<T>): Promise<T> {
  if (running >= CONCURRENT_LOADS) await new Promise<void>((resolve) => waiting.push(resolve));
  running++;
  try {
    return await work();
  } finally {
    running--;
    waiting.shift()?.();
  }
}

/** An object URL of the screenshot's small copy; the caller revokes it. */
export function loadThumbnail(path: string): Promise<string> {
  return withLoadSlot(async () => {
    const dataUrl = await screenshotThumbnail(path, THUMB_WIDTH, THUMB_HEIGHT);
    return URL.createObjectURL(await (await fetch(dataUrl)).blob());
  });
}
