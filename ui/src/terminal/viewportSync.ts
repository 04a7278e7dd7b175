// While a write is parsed, the emulator moves its scroll bar after every line that scrolls the
// screen: a DOM update per line, where a flood of short lines spends most of its parse. Batched,
// the scroll bar is moved once, after the write.

import type { Terminal } from "@xterm/xterm";

/** The emulator's scroll bar (not part of its public interface). */
interface ScrollBar {
  _sync(ydisp?: number): void;
}

/**
 * Answers a runner: what it runs moves the scroll bar of `term` (opened) at most once, at its
 * end. An emulator without the expected scroll bar runs it unchanged.
 */
export function batchScrollBar(term: Terminal): (fn: () => void) => void {
  const bar = (term as unknown as { _core?: { _viewport?: ScrollBar } })._core?._viewport;
  if (!bar || typeof bar._sync !== "function") return (fn) => fn();
  const sync = bar._sync;
  let batching = false;
  let missed = false;
  bar._sync = function (this: ScrollBar, ydisp?: number) {
    if (batching) missed = true;
    else sync.call(this, ydisp);
  };
  return (fn) => {
    batching = true;
    try {
      fn();
    } finally {
      batching = false;
      if (missed) {
        missed = false;
        sync.call(bar);
      }
    }
  };
}
