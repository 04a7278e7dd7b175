import { afterEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import "./testEnv";
import { throttleDrawing } from "./drawThrottle";

afterEach(() => vi.useRealTimers());

// The fake timers' clock, for the throttle (faking Date or performance stalls the emulator).
let clock = 0;
const now = () => clock;
async function advance(ms: number) {
  for (let i = 0; i < ms; i += 5) {
    clock += 5;
    await vi.advanceTimersByTimeAsync(5);
  }
}

/** An emulator view in the page, and how often it has been drawn. */
function openTerminal() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
  const el = document.createElement("div");
  document.body.appendChild(el);
  const term = new Terminal({ cols: 40, rows: 5 });
  term.open(el);
  let draws = 0;
  term.onRender(() => draws++);
  const write = (text: string) => new Promise<void>((r) => term.write(text, r));
  return {
    term,
    draws: () => draws,
    write,
    close: () => {
      term.dispose();
      el.remove();
    },
  };
}

/** Writes a line every 10 ms for `ms`, letting frames run. */
async function stream(t: ReturnType<typeof openTerminal>, ms: number) {
  for (let i = 0; i < ms / 10; i++) {
    const done = t.write(`line ${i}\r\n`);
    await advance(10);
    await done;
  }
}

describe("throttleDrawing", () => {
  it("draws a flooded screen once per interval, and at every frame otherwise", async () => {
    const t = openTerminal();
    const throttle = throttleDrawing(t.term, 100, now);
    await advance(100);

    let before = t.draws();
    await stream(t, 1000);
    const normal = t.draws() - before;
    expect(normal).toBeGreaterThan(50);

    throttle.setFlooding(true);
    before = t.draws();
    await stream(t, 1000);
    const flooded = t.draws() - before;
    expect(flooded).toBeGreaterThanOrEqual(8);
    expect(flooded).toBeLessThanOrEqual(11);

    // The flood's end draws the last screen at the next frame, not after the interval.
    const last = t.write("last\r\n");
    await advance(5);
    await last;
    before = t.draws();
    throttle.setFlooding(false);
    await advance(20);
    expect(t.draws()).toBe(before + 1);
    expect(t.term.buffer.active.getLine(t.term.buffer.active.baseY + t.term.buffer.active.cursorY - 1)?.translateToString(true)).toBe("last");

    throttle.dispose();
    t.close();
  });

  it("waits an interval before a flood's first screen too", async () => {
    const t = openTerminal();
    const throttle = throttleDrawing(t.term, 100, now);
    await advance(500);
    throttle.setFlooding(true);
    const before = t.draws();
    const first = t.write("first\r\n");
    await advance(50);
    await first;
    expect(t.draws()).toBe(before);
    await advance(60);
    expect(t.draws()).toBe(before + 1);
    throttle.dispose();
    t.close();
  });

  it("holds a scrolling flood's rows as well, and still draws a selection", async () => {
    // The DOM renderer redraws every row for the selection after each scroll: at every frame,
    // past the throttle, unless those redraws are skipped while nothing is selected.
    const t = openTerminal();
    const throttle = throttleDrawing(t.term, 100, now);
    const drawnAt = new Set<number>();
    const rows = t.term.element!.querySelector(".xterm-rows")!;
    const observer = new MutationObserver(() => drawnAt.add(clock));
    observer.observe(rows, { childList: true, subtree: true, characterData: true });
    throttle.setFlooding(true);
    await stream(t, 1000); // 100 lines on 5 rows: each scrolls
    await Promise.resolve();
    expect(drawnAt.size).toBeGreaterThanOrEqual(8);
    expect(drawnAt.size).toBeLessThanOrEqual(11);

    const selection = () => t.term.element!.querySelector(".xterm-selection")!.childElementCount;
    t.term.select(0, t.term.buffer.active.viewportY, 10);
    await advance(20);
    expect(selection()).toBeGreaterThan(0);
    t.term.clearSelection();
    await advance(20);
    expect(selection()).toBe(0);
    observer.disconnect();
    throttle.dispose();
    t.close();
  });

  it("gives the emulator its own drawing back on dispose", async () => {
    const t = openTerminal();
    const throttle = throttleDrawing(t.term, 100, now);
    throttle.setFlooding(true);
    await stream(t, 200);
    const held = t.write("held\r\n");
    await advance(5);
    await held;
    throttle.dispose();
    await advance(500);
    const before = t.draws();
    await stream(t, 200);
    expect(t.draws() - before).toBeGreaterThan(10);
    t.close();
  });
});
