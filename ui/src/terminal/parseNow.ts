// Parsing a write in the current task instead of after the emulator's timer.

import type { Terminal } from "@xterm/xterm";

/**
 * Makes the emulator's next write parse in the current task instead of after a timer (as it
 * does for the echo of typed keys), when nothing else waits in it. Output paths ask for it only
 * for small portions handed on from tasks of their own, so every task stays short and the
 * timer's delay is saved. An emulator without that internal switch keeps its own timing.
 */
export function parseInThisTask(term: Terminal): () => void {
  const core = (term as unknown as { _core?: { _writeBuffer?: { handleUserInput?: () => void } } })._core;
  const buffer = core?._writeBuffer;
  return typeof buffer?.handleUserInput === "function" ? () => buffer.handleUserInput!() : () => {};
}
