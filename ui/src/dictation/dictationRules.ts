// The numbers and texts of dictation: phases, banners, the level meter, the history list and its
// popover. Pure, so the components only wire them to the page.

export type DictationPhase = "idle" | "recording" | "transcribing";

export interface Banner {
  kind: "error" | "info";
  text: string;
}

/** How often the audio level is asked for while recording. */
export const LEVEL_POLL_MS = 66;
/** How long a banner stays, by kind; a new banner restarts the count. */
export const BANNER_MS: Record<Banner["kind"], number> = { error: 7000, info: 3500 };
/** The overlay's show and hide animation. */
export const OVERLAY_FADE_MS = 250;
/** The overlay's distance from the window's bottom edge, and how much lower it sits when hidden. */
export const OVERLAY_BOTTOM_PX = 24;
export const OVERLAY_HIDDEN_DROP_PX = 16;
/** The widest the banner capsule gets. */
export const BANNER_MAX_WIDTH_PX = 420;

export const NO_SPEECH_TEXT = "No speech detected.";
export const COPIED_TEXT = "No active terminal — transcript copied to clipboard.";
export const SAVED_TO_HISTORY_TEXT = "No active terminal — transcript saved to history.";

/** What a press or release of the dictation shortcut asks for in a phase. */
export type ShortcutAction = "start" | "stop" | null;

export function shortcutAction(mode: string, phase: DictationPhase, state: "Pressed" | "Released"): ShortcutAction {
  if (mode === "ptt") {
    if (state === "Pressed") return phase === "idle" ? "start" : null;
    return phase === "recording" ? "stop" : null;
  }
  if (state === "Released") return null;
  if (phase === "idle") return "start";
  return phase === "recording" ? "stop" : null;
}

// ---- level meter ----

export const METER_WEIGHTS = [0.5, 0.9, 0.65, 1, 0.75, 0.85, 0.55, 0.95, 0.7, 0.6, 0.88, 0.5] as const;
export const METER_BAR_WIDTH_PX = 2.5;
export const METER_BAR_GAP_PX = 3;
export const METER_BAR_MS = 75;

/** Height in px of a bar of weight `weight` at the audio level `level`. */
export function meterBarHeight(level: number, weight: number): number {
  const e = Math.min(1, level * 6);
  return Math.max(3, e * 28 * weight + (e > 0.05 ? weight * 4 : 0));
}

// ---- history ----

export interface HistoryEntry {
  text: string;
  /** Milliseconds since 1970 when the entry was added. */
  timestamp: number;
}

export const HISTORY_KEY = "stt-history";
export const HISTORY_LIMIT = 50;
/** How long a row clicked into the terminal stays highlighted. */
export const ROW_HIGHLIGHT_MS = 1200;

/** The entry in front, the list cut to its limit. */
export function addHistoryEntry(history: readonly HistoryEntry[], text: string, now: number): HistoryEntry[] {
  return [{ text, timestamp: now }, ...history].slice(0, HISTORY_LIMIT);
}

/**
 * The stored history text as a list: nothing stored, text that is not JSON or JSON that is not a
 * list give an empty list; list items without a text and a time are left out.
 */
export function parseHistory(text: string | null | undefined): HistoryEntry[] {
  if (typeof text !== "string") return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value
    .filter(
      (e): e is HistoryEntry =>
        typeof e === "object" && e !== null && typeof e.text === "string" && typeof e.timestamp === "number",
    )
    .map((e) => ({ text: e.text, timestamp: e.timestamp }))
    .slice(0, HISTORY_LIMIT);
}

export function hasVisibleEntry(history: readonly HistoryEntry[]): boolean {
  return history.some((e) => e.text.trim() !== "");
}

/** "12s", "5m" or "3h" for the time between `timestamp` and `now`. */
export function ageText(now: number, timestamp: number): string {
  const seconds = Math.max(0, Math.floor((now - timestamp) / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h`;
}

// ---- history popover ----

export const POPOVER_WIDTH_PX = 288;
export const POPOVER_GAP_PX = 4;
export const POPOVER_MARGIN_PX = 8;
export const POPOVER_ROWS_MAX_HEIGHT_PX = 256;

export interface AnchorRect {
  right: number;
  bottom: number;
}

/** Where the popover's top-left corner goes: under the button, right edges aligned, inside the window. */
export function popoverPosition(anchor: AnchorRect, windowWidth: number): { left: number; top: number } {
  const wanted = anchor.right - POPOVER_WIDTH_PX;
  const rightmost = windowWidth - POPOVER_MARGIN_PX - POPOVER_WIDTH_PX;
  const left = Math.max(POPOVER_MARGIN_PX, Math.min(wanted, rightmost));
  return { left, top: anchor.bottom + POPOVER_GAP_PX };
}
