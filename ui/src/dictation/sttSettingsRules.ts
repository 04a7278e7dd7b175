// The speech settings' texts and rules: languages, download progress and sizes, and the switch to
// the installed Parakeet model.

import type { DownloadProgress, ParakeetStatus, SttConfig } from "./sttTypes";

export const LANGUAGES: readonly { code: string; label: string }[] = [
  { code: "auto", label: "Automatic (detect)" },
  { code: "cs", label: "Czech" },
  { code: "sk", label: "Slovak" },
  { code: "en", label: "English" },
  { code: "de", label: "German" },
  { code: "pl", label: "Polish" },
  { code: "fr", label: "French" },
  { code: "es", label: "Spanish" },
  { code: "it", label: "Italian" },
  { code: "pt", label: "Portuguese" },
  { code: "nl", label: "Dutch" },
  { code: "ru", label: "Russian" },
  { code: "uk", label: "Ukrainian" },
];

/** How long "Saved" shows after a save. */
export const SAVED_MS = 2000;
/** The progress bar's fill animation. */
export const PROGRESS_BAR_MS = 200;
/** Width of the column of sub-section buttons. */
export const SUBSECTION_COLUMN_PX = 144;

/** The download button's label. */
export function downloadLabel(downloading: boolean, progress: DownloadProgress | null, ready: boolean): string {
  if (downloading) return `Downloading… ${((progress?.progress ?? 0) * 100).toFixed(0)}%`;
  return ready ? "Re-download" : "Download model";
}

/** The progress bar's fill, in per cent with one decimal. */
export function progressPercent(progress: DownloadProgress | null): string {
  return `${((progress?.progress ?? 0) * 100).toFixed(1)}%`;
}

const megabytes = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

/** "228.0 MB / 456.0 MB", or null when the payload announces no total. */
export function sizesText(progress: DownloadProgress | null): string | null {
  if (!progress || typeof progress.total !== "number") return null;
  return `${megabytes(progress.downloaded ?? 0)} / ${megabytes(progress.total)}`;
}

/** The settings switched to the installed model, or null when nothing changes. */
export function withInstalledModel(config: SttConfig, status: ParakeetStatus): SttConfig | null {
  if (!status.ready) return null;
  if (config.engine_type === "parakeet" && config.model_path === status.model_dir) return null;
  return { ...config, engine_type: "parakeet", model_path: status.model_dir };
}
