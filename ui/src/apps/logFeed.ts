// Feeds an app's output to its log view in bounded slices, so that a flooding app cannot take the
// page from keys, other terminals and frames. Text waits here and is parsed in portions, in the
// pump's own task, for at most about BUDGET_MS a frame; the rest waits for the next pump. A little
// text goes at once. A pump within PUMP_INTERVAL_MS of the last one, or one for more than a
// PORTION (a flood's or a burst's first text, which reached the page in a long script of its
// own), waits for the page's next frame and runs once it is drawn: its parsing then takes the
// start of a frame's time instead of holding up the frame due, and a key's echo drawn in it.
// A portion is sized by the speed the emulator has shown so far (between MIN_PORTION and PORTION
// characters): it parses a flood of short lines slowly, tens of microseconds a line on a busy
// machine, so a fixed size could overrun the budget many times over.
//
// Of the waiting text only the newest LOG_KEEP characters are kept (the app's log keeps as much),
// and of those only the lines the view can still show (its scrollback and screen): older lines
// would scroll out of the view before anyone could see them, so they are never parsed. When text
// had to be dropped, the view starts again from what was kept, so it always shows an unbroken tail
// of the log (with blank lines above a tail too short to fill the view), and once the app calms
// down it shows the same lines as writing everything would.
// While text keeps being dropped (a flood), the view starts again at most once per
// RESTART_INTERVAL_MS: each new start clears the view and parses its tail anew, and a flood that
// drops text with every event would otherwise do that many times a second for nobody to read.

import { padToView } from "./logRestart";

export const LOG_KEEP = 262144;
export const PORTION = 2048;
export const MIN_PORTION = 64;
export const BUDGET_MS = 4;
const PUMP_INTERVAL_MS = 16;
export const RESTART_INTERVAL_MS = 250;

export interface LogSink {
  /** Writes the text; `done` runs once the emulator has parsed it (at once when it parses in this task). */
  write(text: string, done: () => void): void;
  /**
   * Starts the view again: what is written next is all it shows. Answers true when the view keeps
   * its old lines until the text written next pushes them out (it is then padded to the view's lines).
   */
  reset(): boolean;
  /**
   * Told when more text waits than a pump takes (true), before the pump writes any of it, and when
   * none waits any more (false).
   */
  flooding?(on: boolean): void;
}

export interface FeedClock {
  now(): number;
  later(fn: () => void, ms: number): void;
  /** Runs `fn` once the page's next frame is drawn. */
  afterFrame(fn: () => void): void;
}

const realClock: FeedClock = {
  now: () => performance.now(),
  later: (fn, ms) => void setTimeout(fn, ms),
  // A task queued by a frame's callback runs after that frame is drawn.
  afterFrame: (fn) => void requestAnimationFrame(() => setTimeout(fn, 0)),
};

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** The newest `keep` characters of the text, never starting inside a surrogate pair. */
function newest(text: string, keep: number): string {
  let start = text.length - keep;
  if (isLowSurrogate(text.charCodeAt(start))) start++;
  return text.slice(start);
}

/** Where the last `lines` lines of the text start, or -1 when it holds no more line breaks than that. */
function lastLinesStart(text: string, lines: number): number {
  let at = text.length;
  for (let n = 0; n <= lines; n++) {
    // (lastIndexOf takes a position below 0 as 0.)
    at = at > 0 ? text.lastIndexOf("\n", at - 1) : -1;
    if (at < 0) return -1;
  }
  return at + 1;
}

/**
 * `keepLines` answers how many lines the view can show (scrollback and screen); `close` stops the
 * feed (the view is gone).
 */
export function createLogFeed(sink: LogSink, keepLines: () => number, clock: FeedClock = realClock) {
  let waiting = "";
  let at = 0; // of `waiting`, the part before `at` is written
  let dropped = false;
  let inFlight = false;
  let scheduled = false;
  let flooding = false;
  let closed = false;
  let lastPump = -Infinity;
  let lastRestart = -Infinity;
  let charsPerMs = MIN_PORTION / BUDGET_MS; // the emulator's speed, measured on every portion

  const setFlooding = (on: boolean) => {
    if (on === flooding) return;
    flooding = on;
    sink.flooding?.(on);
  };

  const schedule = () => {
    if (scheduled || inFlight || closed || at >= waiting.length) return;
    scheduled = true;
    if (clock.now() - lastPump < PUMP_INTERVAL_MS || waiting.length - at > PORTION) clock.afterFrame(pump);
    else clock.later(pump, 0);
  };

  const pump = () => {
    scheduled = false;
    if (closed || inFlight) return;
    if (at > 0) {
      waiting = waiting.slice(at);
      at = 0;
    }
    const lines = lastLinesStart(waiting, keepLines());
    if (lines > 0) {
      waiting = waiting.slice(lines);
      dropped = true;
    }
    // More than this pump can take (or text was dropped): a flood, told before anything is written.
    if (dropped || waiting.length > charsPerMs * BUDGET_MS) setFlooding(true);
    const start = clock.now();
    if (dropped) {
      const wait = lastRestart + RESTART_INTERVAL_MS - start;
      if (wait > 0) {
        scheduled = true;
        clock.later(pump, wait);
        return;
      }
      lastRestart = start;
      dropped = false;
      if (sink.reset()) waiting = padToView(waiting, keepLines());
    }
    lastPump = start;
    let pumping = true;
    // The restart counts against the budget: one that took it all leaves the writing to the next pump.
    while (at < waiting.length && !inFlight && clock.now() - start < BUDGET_MS) {
      const left = BUDGET_MS - (clock.now() - start);
      const size = Math.max(MIN_PORTION, Math.min(PORTION, Math.floor(charsPerMs * left)));
      let end = Math.min(at + size, waiting.length);
      if (end < waiting.length && isLowSurrogate(waiting.charCodeAt(end))) end++;
      const portion = waiting.slice(at, end);
      at = end;
      inFlight = true;
      const began = clock.now();
      sink.write(portion, () => {
        inFlight = false;
        if (pumping) return;
        if (at < waiting.length) schedule();
        else setFlooding(false);
      });
      const took = clock.now() - began;
      if (!inFlight) charsPerMs = took > 0 ? portion.length / took : charsPerMs * 2;
    }
    pumping = false;
    if (at >= waiting.length) {
      waiting = "";
      at = 0;
      if (!inFlight) setFlooding(false);
    } else {
      setFlooding(true);
      schedule();
    }
  };

  return {
    push(text: string) {
      if (!text || closed) return;
      waiting += text;
      if (waiting.length - at > LOG_KEEP) {
        waiting = newest(waiting, LOG_KEEP);
        at = 0;
        dropped = true;
      }
      schedule();
    },
    close() {
      closed = true;
      waiting = "";
      at = 0;
    },
  };
}
