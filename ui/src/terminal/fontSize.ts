// The one font size of all terminals, kept in the store.

import { invoke } from "../platform";
import { readStore, writeStore } from "../store";
import { TerminalRegistry } from "./registry";

export const FONT_SIZE_KEY = "brivane-terminal-fontsize";
export const DEFAULT_FONT_SIZE = 13;
export const MIN_FONT_SIZE = 8;
export const MAX_FONT_SIZE = 28;

/** A size rounded and held within 8..28; anything that is no finite number gives 13. */
export function clampFontSize(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return DEFAULT_FONT_SIZE;
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, Math.round(value)));
}

export function readFontSize(): number {
  return clampFontSize(readStore(FONT_SIZE_KEY));
}

/** Stores the size (held within range) and applies it to every terminal, each resized. */
export function setTerminalFontSize(value: number): number {
  const size = clampFontSize(value);
  writeStore(FONT_SIZE_KEY, size);
  TerminalRegistry.forEach((inst, id) => {
    inst.term.options.fontSize = size;
    if (!isShown(inst.xtermContainer)) return;
    try {
      inst.fitAddon.fit();
    } catch {
      return;
    }
    invoke("resize_pty", { id, rows: inst.term.rows, cols: inst.term.cols }).catch(() => {});
  });
  return size;
}

export function changeTerminalFontSize(delta: number): number {
  return setTerminalFontSize(readFontSize() + delta);
}

export function resetTerminalFontSize(): number {
  return setTerminalFontSize(DEFAULT_FONT_SIZE);
}

/** A container counts as shown when a pane view holds it (not parked, in the page). */
function isShown(container: HTMLElement): boolean {
  return container.isConnected && !container.parentElement?.hasAttribute("data-terminal-parking");
}
