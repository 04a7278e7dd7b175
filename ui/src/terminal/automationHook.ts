// What end-to-end tests and the speed benchmark read of the terminals when the page is driven by
// WebDriver (navigator.webdriver is true only then): screen text, sizes, and a parse-speed probe
// of the emulator in this very web view. Nothing is exposed in normal use.

import { Terminal } from "@xterm/xterm";
import { terminalParking } from "./engine";
import { TerminalRegistry } from "./registry";

export interface TerminalAutomation {
  ids(): string[];
  /** The active buffer's lines, trailing blanks removed, trailing empty lines dropped. */
  text(paneId: string): string | null;
  size(paneId: string): { rows: number; cols: number } | null;
  /** Feeds text to the pane's emulator as if typed. */
  input(paneId: string, data: string): boolean;
  /** The last `count` lines of the active buffer, trailing blanks removed. */
  tail(paneId: string, count: number): string | null;
  /** Writes `megabytes` of generated output into a fresh emulator; resolves with its parse speed. */
  parseSpeed(megabytes: number): Promise<{ megabytes: number; seconds: number; mbPerSecond: number }>;
}

declare global {
  interface Window {
    __BRIVANE_TERMINALS__?: TerminalAutomation;
  }
}

const automation: TerminalAutomation = {
  ids: () => {
    const out: string[] = [];
    TerminalRegistry.forEach((_i, id) => out.push(id));
    return out;
  },
  text: (paneId) => {
    const inst = TerminalRegistry.get(paneId);
    if (!inst) return null;
    const buf = inst.term.buffer.active;
    const lines: string[] = [];
    for (let y = 0; y < buf.length; y++) lines.push((buf.getLine(y)?.translateToString(true) ?? "").trimEnd());
    while (lines.length && lines[lines.length - 1] === "") lines.pop();
    return lines.join("\n");
  },
  tail: (paneId, count) => {
    const buf = TerminalRegistry.get(paneId)?.term.buffer.active;
    if (!buf) return null;
    const lines: string[] = [];
    for (let y = Math.max(0, buf.length - count); y < buf.length; y++) {
      lines.push((buf.getLine(y)?.translateToString(true) ?? "").trimEnd());
    }
    return lines.join("\n");
  },
  input: (paneId, data) => {
    const inst = TerminalRegistry.get(paneId);
    inst?.term.input(data, true);
    return !!inst;
  },
  size: (paneId) => {
    const inst = TerminalRegistry.get(paneId);
    return inst ? { rows: inst.term.rows, cols: inst.term.cols } : null;
  },
  parseSpeed: async (megabytes) => {
    const el = document.createElement("div");
    el.style.width = "800px";
    el.style.height = "480px";
    terminalParking().appendChild(el);
    const term = new Terminal({ scrollback: 5_000 });
    term.open(el);
    const line = "the quick brown fox jumps over the lazy dog 0123456789 \x1b[32mgreen\x1b[0m text\r\n";
    const chunk = line.repeat(Math.ceil(65_536 / line.length));
    const chunks = Math.ceil((megabytes * 1_048_576) / chunk.length);
    // At most a few chunks in flight, as the output path keeps it (the emulator refuses to queue
    // more than 50 MB).
    const start = performance.now();
    let inFlight = 0;
    let wake: (() => void) | null = null;
    for (let i = 0; i < chunks; i++) {
      if (inFlight >= 64) await new Promise<void>((r) => (wake = r));
      inFlight++;
      term.write(chunk, () => {
        inFlight--;
        const w = wake;
        wake = null;
        w?.();
      });
    }
    while (inFlight > 0) await new Promise<void>((r) => (wake = r));
    const seconds = (performance.now() - start) / 1000;
    term.dispose();
    el.remove();
    const written = (chunks * chunk.length) / 1_048_576;
    return { megabytes: written, seconds, mbPerSecond: written / seconds };
  },
};

export function exposeTerminalsForAutomation(): void {
  if (typeof navigator !== "undefined" && navigator.webdriver) window.__BRIVANE_TERMINALS__ = automation;
}
