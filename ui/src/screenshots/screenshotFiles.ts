// The screenshot files as the native side lists them, and the texts the panel and the settings show
// about them.

import { invoke } from "../platform";

export interface ScreenshotInfo {
  path: string;
  filename: string;
  /** Last-write time, milliseconds since 1970. */
  created_at: number;
}

export const listScreenshots = () => invoke<ScreenshotInfo[]>("list_screenshots");
export const deleteScreenshot = (path: string) => invoke("delete_screenshot", { path });
export const openScreenshotsFolder = () => invoke("open_screenshots_folder");
export const screenshotDataUrl = (path: string) => invoke<string>("screenshot_data_url", { path });
/** A PNG data URL of the screenshot scaled down (never up) until it just covers width × height. */
export const screenshotThumbnail = (path: string, width: number, height: number) =>
  invoke<string>("screenshot_thumbnail", { path, width, height });
export const screenshotsSize = () => invoke<number>("get_screenshots_size");

/** "42s ago", "1m ago", "3h ago", "1d ago": whole units, the largest below its next step. */
export function ageLabel(createdAtMs: number, nowMs: number): string {
  const s = Math.max(0, Math.floor((nowMs - createdAtMs) / 1000));
  if (s < 60) return `${s}s ago`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.floor(h / 24)}d ago`;
}

/** "0 B", "512 B", "1.5 KB", "12.3 MB". */
export function sizeText(bytes: number): string {
  if (bytes === 0) return "0 B";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

/**
 * Deletes every screenshot, in passes: list, delete all listed at once, again until the list is
 * empty or a pass deletes nothing (the list holds at most 20, so a full folder takes several).
 * Returns the number of passes that deleted something.
 */
export async function deleteAllScreenshots(): Promise<number> {
  let passes = 0;
  for (;;) {
    let listed: ScreenshotInfo[];
    try {
      listed = await listScreenshots();
    } catch {
      return passes;
    }
    if (listed.length === 0) return passes;
    const results = await Promise.allSettled(listed.map((s) => deleteScreenshot(s.path)));
    if (!results.some((r) => r.status === "fulfilled")) return passes;
    passes++;
  }
}
