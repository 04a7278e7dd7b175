import { describe, expect, it } from "vitest";
import { BUDGET_MS, LOG_KEEP, MIN_PORTION, PORTION, RESTART_INTERVAL_MS, createLogFeed } from "./logFeed";

/** The page draws a frame every FRAME_MS; `frameAfter` is the time the first frame after `time` is drawn. */
const FRAME_MS = 1000 / 60;
const frameAfter = (time: number) => (Math.floor(time / FRAME_MS + 1e-9) + 1) * FRAME_MS;

/**
 * An emulator that parses in the writing task, taking `msPerChar` of a fake clock, and a clock
 * whose timers run when `run` is called. `shown` is what the view holds since its last reset.
 */
function setup(keepLines = 1_000_000, msPerChar = 0, keepsLines = false, resetMs = 0) {
  let time = 0;
  const timers: { at: number; fn: () => void }[] = [];
  const log: string[] = [];
  const writes: { start: number; end: number }[] = [];
  const resets: number[] = [];
  const floodsFrom: number[] = []; // how many writes had been made when each flood was told
  let shown = "";
  const clock = {
    now: () => time,
    later: (fn: () => void, ms: number) => void timers.push({ at: time + ms, fn }),
    afterFrame: (fn: () => void) => void timers.push({ at: frameAfter(time), fn }),
  };
  const feed = createLogFeed(
    {
      write: (text, done) => {
        shown += text;
        const start = time;
        time += text.length * msPerChar;
        writes.push({ start, end: time });
        done();
      },
      reset: () => {
        log.push("reset");
        resets.push(time);
        time += resetMs;
        shown = "";
        return keepsLines;
      },
      flooding: (on) => {
        log.push(on ? "flooding" : "calm");
        if (on) floodsFrom.push(writes.length);
      },
    },
    () => keepLines,
    clock,
  );
  /** Runs the timers (in order of their time) until none is left, or none is due by `until`. */
  const run = (until = Infinity) => {
    while (timers.length) {
      timers.sort((a, b) => a.at - b.at);
      if (timers[0].at > until) break;
      const t = timers.shift()!;
      time = Math.max(time, t.at);
      t.fn();
    }
    if (until !== Infinity) time = Math.max(time, until);
  };
  return { feed, run, log, writes, resets, floodsFrom, shown: () => shown, now: () => time };
}

describe("app log feed", () => {
  it("writes everything in order, later and in one pump while it is little", () => {
    const s = setup();
    s.feed.push("abc");
    s.feed.push("def");
    expect(s.shown()).toBe("");
    s.run();
    expect(s.shown()).toBe("abcdef");
    expect(s.writes[0].start).toBe(0);
    expect(s.log).toEqual([]);
  });

  it("spends about its budget per pump, sizing portions by the emulator's speed, and loses nothing", () => {
    // A fast emulator and one that takes 0.1 ms a character: either way a pump ends within its
    // budget plus one smallest portion, each one (the first too, as the text is more than a
    // portion) runs once the frame after the previous one is drawn, and the text arrives whole.
    for (const msPerChar of [1 / PORTION, 0.1]) {
      const s = setup(1_000_000, msPerChar);
      const text = Array.from({ length: 3000 }, (_, i) => `${i}\n`).join("");
      s.feed.push(text);
      s.run();
      expect(s.shown()).toBe(text);
      // Writes that follow one another without a pause belong to one pump.
      const pumps: { start: number; end: number }[] = [];
      for (const w of s.writes) {
        const last = pumps.at(-1);
        if (last && w.start === last.end) last.end = w.end;
        else pumps.push({ ...w });
      }
      for (const p of pumps) expect(p.end - p.start).toBeLessThanOrEqual(BUDGET_MS + MIN_PORTION * msPerChar + 1e-9);
      expect(pumps[0].start).toBeCloseTo(FRAME_MS);
      for (let i = 1; i < pumps.length; i++) expect(pumps[i].start).toBeCloseTo(frameAfter(pumps[i - 1].end));
      expect(s.log).toEqual(["flooding", "calm"]);
      // Told before the first write, so that the view can hold even the flood's first screen.
      expect(s.floodsFrom).toEqual([0]);
    }
  });

  it("keeps only the newest text past the cap, and starts the view again from it", () => {
    const s = setup();
    s.feed.push("x".repeat(LOG_KEEP));
    s.feed.push("a".repeat(10) + "😀");
    s.run();
    expect(s.log.slice(0, 2)).toEqual(["flooding", "reset"]);
    expect(s.shown()).toBe("x".repeat(LOG_KEEP - 12) + "a".repeat(10) + "😀");
    // A cut inside a surrogate pair moves past it.
    const t = setup();
    t.feed.push("😀" + "c".repeat(LOG_KEEP - 1));
    t.run();
    expect(t.shown()).toBe("c".repeat(LOG_KEEP - 1));
  });

  it("starts the view again at most once per interval while a flood drops text, and ends on its tail", () => {
    // An event beyond the cap every 30 ms for two seconds, each of numbered lines.
    const s = setup(100, 0.001);
    let last = "";
    for (let event = 0; event < 67; event++) {
      last = Array.from({ length: 30000 }, (_, i) => `${event}.${i}\n`).join("").slice(-LOG_KEEP - 10);
      s.feed.push(last);
      s.run(s.now() + 30);
    }
    s.run();
    // Four times a second at most, not with each of the 67 events.
    expect(s.resets.length).toBeGreaterThan(2);
    expect(s.resets.length).toBeLessThanOrEqual(9);
    for (let i = 1; i < s.resets.length; i++) expect(s.resets[i] - s.resets[i - 1]).toBeGreaterThanOrEqual(RESTART_INTERVAL_MS);
    // The view ends on the last event's last lines, unbroken.
    expect(s.shown()).toBe(last.split("\n").slice(-101).join("\n"));
    expect(s.log.at(-1)).toBe("calm");
  });

  it("parses only the lines the view can still show, starting it again from them", () => {
    const s = setup(3);
    s.feed.push("old\n");
    s.run();
    s.feed.push("one\ntwo\nthree\nfour\nfive\nsix");
    s.run();
    expect(s.log).toEqual(["flooding", "reset", "calm"]);
    expect(s.shown()).toBe("three\nfour\nfive\nsix");
    // No more lines than the view holds: written on top of what it shows.
    const t = setup(3);
    t.feed.push("a\n");
    t.run();
    t.feed.push("b\nc\n");
    t.run();
    expect(t.log).toEqual([]);
    expect(t.shown()).toBe("a\nb\nc\n");
  });

  it("leaves the writing to the next pump when starting the view again took the budget", () => {
    const s = setup(3, 0, false, BUDGET_MS);
    s.feed.push("one\ntwo\nthree\nfour\nfive\nsix");
    s.run();
    expect(s.shown()).toBe("three\nfour\nfive\nsix");
    expect(s.writes[0].start).toBeCloseTo(frameAfter(s.resets[0] + BUDGET_MS));
  });

  it("pads a tail too short to fill a view that keeps its lines, so that it pushes them all out", () => {
    // Lines long enough that the kept characters hold fewer lines than the view.
    const line = "z".repeat(LOG_KEEP / 4);
    const s = setup(10, 0, true);
    s.feed.push(`${line}\n`.repeat(6));
    s.run();
    expect(s.log.slice(0, 2)).toEqual(["flooding", "reset"]);
    const tail = `${line}\n`.repeat(6).slice(-LOG_KEEP);
    expect(s.shown()).toBe("\n".repeat(10 - 4) + tail);
    // A tail of as many lines as the view holds needs none.
    const t = setup(3, 0, true);
    t.feed.push("one\ntwo\nthree\nfour\nfive\nsix");
    t.run();
    expect(t.shown()).toBe("three\nfour\nfive\nsix");
  });
});
