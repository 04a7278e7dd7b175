export const MIN_FILE_SIZE_KB = 64;
export const MAX_FILE_SIZE_KB = 10240;

/** The largest file size as typed, made storable: whole kilobytes within 64..10240; empty, 0 or not a number gives 64. */
export function clampFileSizeKb(typed: string): number {
  const value = Math.round(Number(typed.trim()));
  if (!Number.isFinite(value) || value === 0) return MIN_FILE_SIZE_KB;
  return Math.min(MAX_FILE_SIZE_KB, Math.max(MIN_FILE_SIZE_KB, value));
}
