// One terminal per pane: the emulator view, its session on the native side, the output path, the
// input path, the keys it handles itself and the agent run detector.

import { Terminal, type ITerminalOptions } from "@xterm/xterm";
// The emulator's own layout rules: without them its canvas sits below the link layer, outside the pane.
import "@xterm/xterm/css/xterm.css";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { createChannel, invoke, openUrl } from "../platform";
import { AgentDetector, readScreenTail } from "./agentDetector";
import { playChime } from "./chime";
import { throttleDrawing } from "./drawThrottle";
import { changeTerminalFontSize, readFontSize, resetTerminalFontSize } from "./fontSize";
import { terminalKeyAction } from "./keys";
import { nextTask, OutputPipe } from "./outputPipe";
import { parseInThisTask } from "./parseNow";
import { attachRenderer } from "./renderer";
import { TERMINAL_FONT_FAMILY, terminalTheme } from "./theme";
import type { ActivityReport, TerminalInstance } from "./types";

export interface CreateTerminalOptions {
  paneId: string;
  spaceId: string;
  workdir?: string | null;
  theme: string;
  report: ActivityReport;
  initialCommand?: string | null;
}

const ignore = () => {};

/** The text that clears the screen before an initial command: "cls" on Windows, else "clear". */
export function clearCommand(userAgent: string = globalThis.navigator?.userAgent ?? ""): string {
  return userAgent.includes("Windows") ? "cls" : "clear";
}

/** Only web addresses are handed to the system opener. */
export function isOpenableLink(uri: string): boolean {
  try {
    const { protocol } = new URL(uri);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

let parking: HTMLElement | null = null;

/**
 * A hidden, laid-out place in the page where terminals live while no pane view shows them, so
 * the emulator can measure its font and keep a valid size.
 */
export function terminalParking(): HTMLElement {
  if (parking?.isConnected) return parking;
  parking = document.createElement("div");
  parking.setAttribute("data-terminal-parking", "");
  parking.setAttribute("aria-hidden", "true");
  Object.assign(parking.style, {
    position: "fixed",
    left: "-10000px",
    top: "0",
    width: "800px",
    height: "480px",
    overflow: "hidden",
    visibility: "hidden",
    pointerEvents: "none",
  });
  document.body.appendChild(parking);
  return parking;
}

/** The settings every pane's emulator is made with. */
export function emulatorOptions(theme: string): ITerminalOptions {
  return {
    theme: terminalTheme(theme),
    fontFamily: TERMINAL_FONT_FAMILY,
    fontSize: readFontSize(),
    lineHeight: 1.2,
    cursorBlink: false,
    scrollback: 5_000,
    allowTransparency: false,
  };
}

export function createTerminalInstance(opts: CreateTerminalOptions): TerminalInstance {
  const { paneId } = opts;
  const workdir = opts.workdir || null;

  const container = document.createElement("div");
  container.style.height = "100%";
  container.style.width = "100%";

  const term = new Terminal(emulatorOptions(opts.theme));
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  term.loadAddon(
    new WebLinksAddon((event, uri) => {
      if (!(event.ctrlKey || event.metaKey || event.button === 1)) return;
      if (isOpenableLink(uri)) openUrl(uri).catch(ignore);
    }),
  );
  terminalParking().appendChild(container);
  term.open(container);
  attachRenderer(term);

  const instance: TerminalInstance = {
    xtermContainer: container,
    fitAddon,
    term,
    activityBinding: { spaceId: opts.spaceId, report: opts.report },
    destroy: () => {},
  };

  const detector = new AgentDetector({
    readTail: () => readScreenTail(term.buffer.active),
    report: (running) => instance.activityBinding.report(instance.activityBinding.spaceId, paneId, running),
    finished: (agent, durationMs) => {
      const spaceId = instance.activityBinding.spaceId;
      playChime(`${spaceId}:${paneId}`);
      if (agent && workdir) {
        invoke("memory_record_activity", { spaceId, workdir, agent, durationMs }).catch(ignore);
      }
    },
    now: () => Date.now(),
  });

  const writePty = (data: string) => invoke("write_pty", { id: paneId, data }).catch(ignore);

  // Input: examined for the detector, then sent unchanged, one call per input event.
  const input = term.onData((data) => {
    detector.onInput(data);
    void writePty(data);
  });

  term.attachCustomKeyEventHandler((e) => {
    const action = terminalKeyAction(e, term.hasSelection());
    if (!action) return true;
    e.preventDefault();
    if (action === "font-up") changeTerminalFontSize(1);
    else if (action === "font-down") changeTerminalFontSize(-1);
    else if (action === "font-reset") resetTerminalFontSize();
    else if (action === "copy") {
      const text = term.getSelection();
      if (text) navigator.clipboard?.writeText(text).catch(ignore);
    } else if (action === "paste") {
      navigator.clipboard
        ?.readText()
        .then((text) => {
          if (text) term.paste(text);
        })
        .catch(ignore);
    }
    return false;
  });

  // Output: acknowledged once parsed, so the session waits while the emulator is behind; while
  // it waits, the screen is drawn less often.
  let channelAck: (bytes: number) => void = ignore;
  const drawing = throttleDrawing(term);
  const parseAtOnce = parseInThisTask(term);
  const output = new OutputPipe({
    write: (text, done, atOnce) => {
      if (atOnce) parseAtOnce();
      term.write(text, done);
    },
    ack: (bytes) => channelAck(bytes),
    drawn: () => detector.onDrawn(),
    flooding: (on) => drawing.setFlooding(on),
    defer: nextTask,
  });
  const channel = createChannel((bytes) => output.receive(bytes), true);
  channelAck = (bytes) => channel.ack(bytes);

  let destroyed = false;
  const opened = { rows: term.rows, cols: term.cols };
  invoke("create_pty", {
    id: paneId,
    ...opened,
    workdir,
    spaceId: opts.spaceId,
    shell: null,
    onData: channel,
  })
    .then(() => {
      // A resize sent while the session was still being opened found no session: send the
      // size the emulator has now.
      if (!destroyed && (term.rows !== opened.rows || term.cols !== opened.cols)) {
        invoke("resize_pty", { id: paneId, rows: term.rows, cols: term.cols }).catch(ignore);
      }
      const command = opts.initialCommand?.trim();
      if (destroyed || !command) return;
      detector.onInitialCommand(command);
      void writePty(`${clearCommand()}; ${command}\r`);
    })
    .catch(ignore);

  instance.destroy = () => {
    if (destroyed) return;
    destroyed = true;
    output.dispose();
    drawing.dispose();
    detector.dispose();
    input.dispose();
    channel.onmessage = null;
    invoke("kill_pty", { id: paneId }).catch(ignore);
    term.dispose();
    container.remove();
  };
  return instance;
}
