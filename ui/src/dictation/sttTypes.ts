// The speech-to-text records the native side answers.

/** The speech settings; every key in snake_case, as the native side reads and writes them. */
export interface SttConfig {
  model_path: string;
  device_name: string | null;
  mode: string;
  shortcut_key: string;
  language: string;
  engine_type: string;
}

/** Whether the Parakeet model is installed, and its folder ('/' separators). */
export interface ParakeetStatus {
  ready: boolean;
  model_dir: string;
}

/** A payload of "stt-download-progress". */
export interface DownloadProgress {
  progress: number;
  downloaded?: number;
  total?: number;
  skipped?: boolean;
}
