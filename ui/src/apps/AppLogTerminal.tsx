// The log view of one launched app: a read-only terminal emulator showing the app's whole log,
// then every chunk as it arrives. A new emulator each time the view opens.

import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useRef } from "react";
import { invoke, listen } from "../platform";
import { throttleDrawing } from "../terminal/drawThrottle";
import { parseInThisTask } from "../terminal/parseNow";
import { batchScrollBar } from "../terminal/viewportSync";
import { TERMINAL_FONT_FAMILY, terminalTheme } from "../terminal/theme";
import { chunksAfterLog } from "./appRules";
import { createLogFeed } from "./logFeed";
import { restartView, viewLines } from "./logRestart";

// A flooding app's log is drawn this often: each draw of the view costs the page tens of
// milliseconds, and nobody reads a flood line by line.
const LOG_FLOOD_DRAW_INTERVAL_MS = 250;

export function AppLogTerminal({ appId }: { appId: string }) {
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const host = body.current;
    if (!host) return;
    const term = new Terminal({
      disableStdin: true,
      theme: terminalTheme("bvforge"),
      fontFamily: TERMINAL_FONT_FAMILY,
      fontSize: 12,
      lineHeight: 1.2,
      cursorBlink: false,
      scrollback: 10000,
      convertEol: true,
      allowTransparency: false,
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(host);

    let open = true;
    // While output waits for the view, its screen is drawn less often.
    const drawing = throttleDrawing(term, LOG_FLOOD_DRAW_INTERVAL_MS);
    const parseNow = parseInThisTask(term);
    const batched = batchScrollBar(term);
    const feed = createLogFeed(
      {
        write: (text, done) =>
          batched(() => {
            parseNow();
            term.write(text, done);
          }),
        reset: () => {
          parseNow();
          return restartView(term);
        },
        flooding: (on) => drawing.setFlooding(on),
      },
      () => viewLines(term),
    );
    // Chunks that come before the log is answered wait, so none is shown twice or lost.
    let held: string[] | null = [];
    const unlisten = listen<unknown>(`app-log:${appId}`, (chunk) => {
      if (!open || typeof chunk !== "string") return;
      if (held) held.push(chunk);
      else feed.push(chunk);
    });
    invoke<string>("get_app_log", { id: appId })
      .catch(() => "")
      .then((log) => {
        if (!open) return;
        const rest = chunksAfterLog(log, held ?? []);
        held = null;
        feed.push(log);
        for (const chunk of rest) feed.push(chunk);
        term.scrollToBottom();
      });

    const fitSoon = () =>
      requestAnimationFrame(() => {
        try {
          fit.fit();
        } catch {
          // a view without a size yet
        }
      });
    fitSoon();
    const observer = new ResizeObserver(() => fitSoon());
    observer.observe(host);

    return () => {
      open = false;
      unlisten();
      feed.close();
      drawing.dispose();
      observer.disconnect();
      term.dispose();
    };
  }, [appId]);

  return <div ref={body} data-slot="app-log-terminal" className="h-full w-full min-h-0 overflow-hidden p-1" style={{ background: terminalTheme("bvforge").background }} />;
}
