// While output waits for a terminal's emulator (a flood), its screen is drawn at most once per
// `FLOOD_DRAW_INTERVAL_MS` instead of on every animation frame. Drawing a full screen of the DOM
// renderer costs the page far more than parsing a frame's worth of output, so a flood drawn at
// every frame spends most of its time drawing text nobody can read. Interactive output never
// waits, so it is drawn at once as before; when the flood ends, the last screen is drawn at once.
// A flood's start counts as a draw, so its first screen waits an interval too, rather than taking
// the frame in which a key's echo, typed as the flood began, would show.
//
// The emulator also asks for its selection to be redrawn at every frame in which its output
// scrolled, selection or not, and the DOM renderer answers that by drawing every row at once,
// past the throttle: a flooding view drew its whole screen at each frame. While nothing is
// selected, and nothing was, that redraw is skipped; the rows that changed are drawn anyway.

import type { Terminal } from "@xterm/xterm";

export const FLOOD_DRAW_INTERVAL_MS = 100;

/** The emulator's per-frame redraw request (not part of its public interface). */
interface RedrawScheduler {
  refresh(start: number | undefined, end: number | undefined, rowCount: number): void;
}

type Cell = [number, number];

/** The emulator's redraw of a changed selection (not part of its public interface). */
interface SelectionRedraw {
  handleSelectionChanged(start: Cell | undefined, end: Cell | undefined, columnSelectMode: boolean): void;
}

export interface DrawThrottle {
  /** On while output waits for the emulator. */
  setFlooding(on: boolean): void;
  dispose(): void;
}

type RenderService = Partial<SelectionRedraw> & { _renderDebouncer?: RedrawScheduler };

function renderService(term: Terminal): RenderService | undefined {
  return (term as unknown as { _core?: { _renderService?: RenderService } })._core?._renderService;
}

function redrawScheduler(term: Terminal): RedrawScheduler | null {
  const scheduler = renderService(term)?._renderDebouncer;
  return scheduler && typeof scheduler.refresh === "function" ? scheduler : null;
}

/** Skips the selection's redraws while nothing is or was selected; answers the undoing. */
function skipEmptySelectionRedraws(term: Terminal): () => void {
  const service = renderService(term);
  const redraw = service?.handleSelectionChanged;
  if (!service || typeof redraw !== "function") return () => {};
  let shown = false; // a selection was last drawn
  service.handleSelectionChanged = function (this: SelectionRedraw, start, end, columnSelectMode) {
    const selected = !!start && !!end;
    if (!selected && !shown) return;
    shown = selected;
    redraw.call(this, start, end, columnSelectMode);
  };
  return () => {
    service.handleSelectionChanged = redraw;
  };
}

/**
 * Throttles the drawing of `term` while flooding. An emulator without the expected redraw
 * scheduler is left alone (drawn at every frame).
 */
export function throttleDrawing(term: Terminal, intervalMs = FLOOD_DRAW_INTERVAL_MS, now = () => performance.now()): DrawThrottle {
  const scheduler = redrawScheduler(term);
  if (!scheduler) return { setFlooding: () => {}, dispose: () => {} };
  const refresh = scheduler.refresh;
  const undoSelectionSkip = skipEmptySelectionRedraws(term);
  let flooding = false;
  let lastDraw = -Infinity;
  let start: number | undefined;
  let end = 0;
  let rows = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const flush = () => {
    clearTimeout(timer);
    timer = undefined;
    if (start === undefined) return;
    const from = start;
    start = undefined;
    lastDraw = now();
    refresh.call(scheduler, from, end, rows);
  };

  scheduler.refresh = (from, to, rowCount) => {
    const first = from ?? 0;
    const last = to ?? rowCount - 1;
    if (start === undefined) {
      start = first;
      end = last;
    } else {
      start = Math.min(start, first);
      end = Math.max(end, last);
    }
    rows = rowCount;
    if (timer !== undefined) return;
    const wait = flooding ? lastDraw + intervalMs - now() : 0;
    if (wait <= 0) flush();
    else timer = setTimeout(flush, wait);
  };

  return {
    setFlooding(on) {
      if (on && !flooding) lastDraw = now();
      flooding = on;
      if (!on) flush();
    },
    dispose() {
      clearTimeout(timer);
      timer = undefined;
      start = undefined;
      scheduler.refresh = refresh;
      undoSelectionSkip();
    },
  };
}
