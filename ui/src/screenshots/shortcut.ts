// The capture shortcut: an accelerator text such as "CommandOrControl+Shift+S", stored as app data,
// matched against key presses inside the page, and recorded from a key press in the settings.

import { invoke } from "../platform";

export const DEFAULT_SHORTCUT = "CommandOrControl+Shift+S";
export const SHORTCUT_KEY = "screenshot-shortcut";
/** Window event dispatched after a new shortcut is saved; its detail is the accelerator text. */
export const SHORTCUT_CHANGED_EVENT = "screenshot-shortcut-changed";

/** The parts of a key press that the accelerator looks at. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/** The accelerator as the user reads it: "CommandOrControl" shows as "Ctrl". */
export function displayShortcut(accelerator: string): string {
  return accelerator
    .split("+")
    .map((p) => (p === "CommandOrControl" ? "Ctrl" : p))
    .join("+");
}

/** Whether a key press inside the page is the accelerator: the same modifiers exactly, and the key. */
export function matchesShortcut(accelerator: string, e: KeyPress): boolean {
  const parts = accelerator.split("+");
  const key = parts[parts.length - 1];
  if (parts.includes("CommandOrControl") !== (e.ctrlKey || e.metaKey)) return false;
  if (parts.includes("Shift") !== e.shiftKey) return false;
  if (parts.includes("Alt") !== e.altKey) return false;
  if (key === "Space") return e.code === "Space";
  if (key.length === 1) return e.key.toUpperCase() === key;
  return e.key === key;
}

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "CapsLock", "NumLock", "ScrollLock"]);

/** The accelerator a key press records, or null when it has fewer than two parts. */
export function recordShortcut(e: KeyPress): string | null {
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push("CommandOrControl");
  if (e.shiftKey) parts.push("Shift");
  if (e.altKey) parts.push("Alt");
  if (!MODIFIER_KEYS.has(e.key)) {
    if (e.code === "Space") parts.push("Space");
    else if (e.key.length === 1) parts.push(e.key.toUpperCase());
    else parts.push(e.key);
  }
  return parts.length >= 2 ? parts.join("+") : null;
}

/** The stored shortcut, or the default when nothing is stored or the read fails. */
export async function loadShortcut(): Promise<string> {
  try {
    const text = await invoke<string | null>("load_app_data", { key: SHORTCUT_KEY });
    return typeof text === "string" ? text : DEFAULT_SHORTCUT;
  } catch {
    return DEFAULT_SHORTCUT;
  }
}

/** Stores the shortcut and tells the page; rejects when storing fails (nothing is announced then). */
export async function saveShortcut(accelerator: string): Promise<void> {
  await invoke("save_app_data", { key: SHORTCUT_KEY, value: accelerator });
  window.dispatchEvent(new CustomEvent(SHORTCUT_CHANGED_EVENT, { detail: accelerator }));
}
