import { describe, expect, it } from "vitest";
import { LOG_KEEP, MAX_BEHIND, PIECE, createLogFeed } from "./logFeed";

/** An emulator that processes writes only when told to. */
function fakeSink() {
  const log: string[] = [];
  const pending: Array<() => void> = [];
  return {
    log,
    sink: {
      write: (text: string, done: () => void) => {
        log.push(`write ${text.length} ${text.slice(0, 3)}`);
        pending.push(done);
      },
      reset: () => log.push("reset"),
    },
    processAll: () => {
      while (pending.length) pending.shift()!();
    },
  };
}

describe("app log feed", () => {
  it("writes straight through while the emulator keeps up", () => {
    const s = fakeSink();
    const feed = createLogFeed(s.sink);
    feed.push("abc");
    s.processAll();
    feed.push("def");
    expect(s.log).toEqual(["write 3 abc", "write 3 def"]);
  });

  it("holds text while too far behind, then writes it in one go, in order", () => {
    const s = fakeSink();
    const feed = createLogFeed(s.sink);
    feed.push("x".repeat(MAX_BEHIND));
    feed.push("one");
    feed.push("two");
    expect(s.log).toEqual(Array(MAX_BEHIND / PIECE).fill(`write ${PIECE} xxx`));
    s.processAll();
    expect(s.log.slice(MAX_BEHIND / PIECE)).toEqual(["write 6 one"]);
  });

  it("keeps only the newest text when the waiting text passes the cap, and starts the view again from it", () => {
    const s = fakeSink();
    const feed = createLogFeed(s.sink);
    feed.push("x".repeat(MAX_BEHIND));
    feed.push("a".repeat(LOG_KEEP));
    feed.push("b".repeat(10) + "😀");
    s.processAll();
    expect(s.log.slice(MAX_BEHIND / PIECE)).toEqual(["reset", ...Array(LOG_KEEP / PIECE).fill(`write ${PIECE} aaa`)]);
    // A cut inside a surrogate pair moves past it.
    const t = fakeSink();
    const again = createLogFeed(t.sink);
    again.push("x".repeat(MAX_BEHIND));
    again.push("😀" + "c".repeat(LOG_KEEP - 1));
    t.processAll();
    const pieces = t.log.slice(MAX_BEHIND / PIECE);
    expect(pieces[0]).toBe("reset");
    expect(pieces[1]).toBe(`write ${PIECE} ccc`);
    expect(pieces.slice(1).reduce((n, w) => n + Number(w.split(" ")[1]), 0)).toBe(LOG_KEEP - 1);
  });
});
