// Feeds an app's output to its log view without the view falling behind without bound: while the
// emulator has more than MAX_BEHIND characters written and not yet processed, new text waits, and
// of the waiting text only the newest LOG_KEEP characters are kept (the app's log keeps as much).
// When text had to be dropped, the view starts again from what was kept, so it always shows an
// unbroken tail of the log.

export const LOG_KEEP = 262144;
export const MAX_BEHIND = 1 << 20;
// The emulator checks its time budget between writes: pieces this long keep each one short.
export const PIECE = 16384;

export interface LogSink {
  /** Writes the text; `done` runs once the emulator has processed it. */
  write(text: string, done: () => void): void;
  /** Clears the view and its scrollback. */
  reset(): void;
}

/** The newest `keep` characters of the text, never starting inside a surrogate pair. */
function newest(text: string, keep: number): string {
  let start = text.length - keep;
  const code = text.charCodeAt(start);
  if (code >= 0xdc00 && code <= 0xdfff) start++;
  return text.slice(start);
}

export function createLogFeed(sink: LogSink) {
  let behind = 0;
  let waiting = "";
  let dropped = false;
  const send = (text: string) => {
    for (let at = 0; at < text.length; at += PIECE) {
      const piece = text.slice(at, at + PIECE);
      behind += piece.length;
      sink.write(piece, () => {
        behind -= piece.length;
        if (behind === 0 && waiting) flush();
      });
    }
  };
  const flush = () => {
    const text = waiting;
    waiting = "";
    if (dropped) {
      dropped = false;
      sink.reset();
    }
    send(text);
  };
  return {
    push(text: string) {
      if (!text) return;
      if (behind < MAX_BEHIND && !waiting) return send(text);
      waiting += text;
      if (waiting.length > LOG_KEEP) {
        waiting = newest(waiting, LOG_KEEP);
        dropped = true;
      }
    },
  };
}
