// Starting an app's log view again from a new tail. The restart is written ahead of the tail: it
// leaves the alternate screen, soft-resets the emulator (modes, colours, margins, character sets),
// stops mouse reporting and clears the screen, as the emulator's reset() would. That reset() also
// rebuilds the view's rows and scroll bar, which cost a flooding page 5 to 10 ms each time and then
// tens of milliseconds of layout before its next frame.
//
// A full view (one whose scrollback is full) keeps its lines: the tail, padded with blank lines
// where it is too short (`padToView`), pushes them all out. Its emulator then reuses its oldest
// line for each new one, where after clearing the scrollback it would build every line anew:
// 10,000 new lines at each restart of a flooding view cost the page tens of milliseconds of
// allocation and collection.
// A view not yet full has its scrollback cleared instead, as filling it builds its lines anyway.

import type { Terminal } from "@xterm/xterm";

const LOG_RESTART = "\x1b[?1049l\x1b[!p\x1b[?1000l\x1b[H\x1b[2J";
const CLEAR_SCROLLBACK = "\x1b[3J";

/** How many lines the view of `term` holds: its scrollback and its screen. */
export const viewLines = (term: Terminal) => (term.options.scrollback ?? 0) + term.rows;

/**
 * Writes the restart into `term`. Answers true when the view kept its old lines: the text written
 * next must then be padded to the view's lines (`padToView`).
 */
export function restartView(term: Terminal): boolean {
  const full = term.buffer.normal.length >= viewLines(term);
  term.write(full ? LOG_RESTART : LOG_RESTART + CLEAR_SCROLLBACK);
  return full;
}

/**
 * The tail, with blank lines ahead of it when it holds fewer than `lines` line breaks: written
 * after the restart of a full view of `lines` lines, it leaves none of the view's old lines, as
 * each line break scrolls one out. (A tail that also moves the cursor up, as multi-line progress
 * displays do, scrolls less and can leave a few of the oldest at the top.)
 */
export function padToView(tail: string, lines: number): string {
  let breaks = 0;
  for (let at = tail.indexOf("\n"); at >= 0 && breaks < lines; at = tail.indexOf("\n", at + 1)) breaks++;
  return breaks < lines ? "\n".repeat(lines - breaks) + tail : tail;
}
