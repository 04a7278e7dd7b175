// What end-to-end tests and the speed benchmark read of the terminals when the page is driven by
// WebDriver (navigator.webdriver is true only then): screen text, sizes, and a parse-speed probe
// of the emulator in this very web view. Nothing is exposed in normal use.

import { Terminal } from "@xterm/xterm";
import { emulatorOptions, terminalParking } from "./engine";
import { outputPipeProfile } from "./outputPipe";
import { TerminalRegistry } from "./registry";
import { attachRenderer, rendererOf, type RendererKind } from "./renderer";

/** Where the page spent its time on terminal output since `profileStart`. */
export interface TerminalProfile {
  elapsedMs: number;
  /** The output path: decoding, normalising, regrouping, handing text to the emulators. */
  pipe: { messages: number; bytes: number; ms: number };
  /** Per pane: writes handed to the emulator, its parse time, its drawing time, and the time it sat with nothing to parse. */
  panes: Record<string, { writes: number; chars: number; parseMs: number; renderMs: number; renders: number; starvedMs: number }>;
}

export interface TerminalAutomation {
  ids(): string[];
  /** The active buffer's lines, trailing blanks removed, trailing empty lines dropped. */
  text(paneId: string): string | null;
  size(paneId: string): { rows: number; cols: number } | null;
  /** Feeds text to the pane's emulator as if typed. */
  input(paneId: string, data: string): boolean;
  /** The last `count` lines of the active buffer, trailing blanks removed. */
  tail(paneId: string, count: number): string | null;
  /** The renderer the pane's emulator draws with. */
  renderer(paneId: string): RendererKind | null;
  /**
   * Writes `megabytes` of `sample` repeated (as the terminal delivers it) into a fresh emulator
   * made like pane `like`, hidden or drawn; resolves with its parse speed.
   */
  parseSpeed(options: { sample: string; megabytes: number; visible: boolean; like: string }): Promise<{
    megabytes: number;
    seconds: number;
    mbPerSecond: number;
    renderer: RendererKind;
  }>;
  /** Starts (again) measuring where the page spends its time on terminal output. */
  profileStart(): void;
  profileRead(): TerminalProfile;
}

// The emulator's own internals, reached only to time them for the benchmark.
interface EmulatorInternals {
  _core: {
    _inputHandler: { parse: (...args: unknown[]) => unknown };
    _renderService: { _renderRows: (...args: unknown[]) => unknown };
  };
}

type PaneProfile = TerminalProfile["panes"][string];
let profileStartedAt = 0;
const paneProfiles = new Map<Terminal, PaneProfile>();

/** Wraps one emulator's write, parse and draw with timers (once per emulator). */
function instrument(term: Terminal): PaneProfile {
  let p = paneProfiles.get(term);
  if (p) return p;
  const stats: PaneProfile = { writes: 0, chars: 0, parseMs: 0, renderMs: 0, renders: 0, starvedMs: 0 };
  p = stats;
  paneProfiles.set(term, stats);
  const core = (term as unknown as EmulatorInternals)._core;
  const parse = core._inputHandler.parse.bind(core._inputHandler);
  core._inputHandler.parse = (...args) => {
    const t = performance.now();
    const r = parse(...args);
    stats.parseMs += performance.now() - t;
    return r;
  };
  const render = core._renderService._renderRows.bind(core._renderService);
  core._renderService._renderRows = (...args) => {
    const t = performance.now();
    const r = render(...args);
    stats.renderMs += performance.now() - t;
    stats.renders++;
    return r;
  };
  const write = term.write.bind(term);
  let queued = 0;
  let idleSince = performance.now();
  term.write = (data: string | Uint8Array, done?: () => void) => {
    stats.writes++;
    stats.chars += data.length;
    if (queued++ === 0) stats.starvedMs += performance.now() - Math.max(idleSince, profileStartedAt);
    write(data, () => {
      if (--queued === 0) idleSince = performance.now();
      done?.();
    });
  };
  return stats;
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
  renderer: (paneId) => {
    const inst = TerminalRegistry.get(paneId);
    return inst ? rendererOf(inst.term) : null;
  },
  parseSpeed: async ({ sample, megabytes, visible, like }) => {
    // An emulator made as the pane's is (settings, renderer, size), fed what that pane is fed.
    const model = TerminalRegistry.get(like);
    const el = document.createElement("div");
    const box = model?.xtermContainer.getBoundingClientRect();
    el.style.width = `${Math.max(200, Math.round(box?.width ?? 800))}px`;
    el.style.height = `${Math.max(100, Math.round(box?.height ?? 480))}px`;
    if (visible) {
      // Drawn on top of the page, so the emulator's drawing counts as well.
      Object.assign(el.style, { position: "fixed", left: "0", top: "0", zIndex: "1000" });
      document.body.appendChild(el);
    } else terminalParking().appendChild(el);
    const term = new Terminal(emulatorOptions("bvforge"));
    term.open(el);
    const renderer = attachRenderer(term);
    if (model) term.resize(model.term.cols, model.term.rows);
    // The bytes the pane receives: the terminal turns each line feed into CR LF. Written as
    // byte chunks of a channel message's size.
    const unit = new TextEncoder().encode(sample.replaceAll("\n", "\r\n"));
    const perChunk = Math.max(1, Math.floor(65_536 / unit.length));
    const chunk = new Uint8Array(perChunk * unit.length);
    for (let i = 0; i < perChunk; i++) chunk.set(unit, i * unit.length);
    const chunks = Math.ceil((megabytes * 1_048_576) / chunk.length);
    // At most a few megabytes in flight, as the channel's window keeps it (the emulator refuses
    // to queue more than 50 MB).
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
    return { megabytes: written, seconds, mbPerSecond: written / seconds, renderer };
  },
  profileStart: () => {
    profileStartedAt = performance.now();
    Object.assign(outputPipeProfile, { enabled: true, messages: 0, bytes: 0, ms: 0 });
    for (const stats of paneProfiles.values()) Object.assign(stats, { writes: 0, chars: 0, parseMs: 0, renderMs: 0, renders: 0, starvedMs: 0 });
    TerminalRegistry.forEach((inst) => instrument(inst.term));
  },
  profileRead: () => {
    const panes: TerminalProfile["panes"] = {};
    TerminalRegistry.forEach((inst, id) => {
      const stats = paneProfiles.get(inst.term);
      if (stats) panes[id] = { ...stats };
    });
    const { messages, bytes, ms } = outputPipeProfile;
    return { elapsedMs: performance.now() - profileStartedAt, pipe: { messages, bytes, ms }, panes };
  },
};

export function exposeTerminalsForAutomation(): void {
  if (typeof navigator !== "undefined" && navigator.webdriver) window.__BRIVANE_TERMINALS__ = automation;
}
