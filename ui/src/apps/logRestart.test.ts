import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import "../terminal/testEnv";
import { padToView, restartView, viewLines } from "./logRestart";

const write = (term: Terminal, text: string) => new Promise<void>((r) => term.write(text, r));

function view() {
  const el = document.createElement("div");
  document.body.appendChild(el);
  const term = new Terminal({ cols: 20, rows: 4, scrollback: 100, convertEol: true });
  term.open(el);
  return {
    term,
    lines: () => Array.from({ length: term.buffer.active.length }, (_, y) => term.buffer.active.getLine(y)!.translateToString(true)),
    dispose: () => {
      term.dispose();
      el.remove();
    },
  };
}

/** The main screen's line records (not part of the emulator's public interface). */
const lineRecords = (term: Terminal) => {
  type Lines = { length: number; get(i: number): object };
  const lines = (term as unknown as { _core: { buffers: { normal: { lines: Lines } } } })._core.buffers.normal.lines;
  return Array.from({ length: lines.length }, (_, i) => lines.get(i));
};

describe("log view restart", () => {
  it("leaves only the new tail, in default colours on the main screen, whatever the old text set", async () => {
    const v = view();
    const old = Array.from({ length: 30 }, (_, i) => `old ${i}\n`).join("");
    // Colours, scroll margins, origin mode, mouse reporting, and the alternate screen left on.
    await write(v.term, old + "\x1b[31;1m\x1b[2;3r\x1b[?6h\x1b[?1000h\x1b[?1049hon the alt screen");
    // Not full yet: its scrollback is cleared, and the tail needs no padding.
    expect(restartView(v.term)).toBe(false);
    await write(v.term, "tail 1\ntail 2");

    const buffer = v.term.buffer.active;
    expect(buffer.type).toBe("normal");
    expect(v.lines().filter((l) => l !== "")).toEqual(["tail 1", "tail 2"]);
    expect(buffer.length).toBe(v.term.rows); // no scrollback
    const cell = buffer.getLine(0)!.getCell(0)!;
    expect([cell.isFgDefault(), cell.isBold()]).toEqual([true, 0]);
    expect(v.term.modes.mouseTrackingMode).toBe("none");
    // The margins are the whole screen again: lines written past the bottom scroll it all.
    await write(v.term, "\na\nb\nc");
    expect(Array.from({ length: 4 }, (_, y) => buffer.getLine(buffer.viewportY + y)!.translateToString(true))).toEqual(["tail 2", "a", "b", "c"]);
    v.dispose();
  });

  it("pushes every old line out of a full view with the padded tail, reusing its lines", async () => {
    for (const tail of ["tail 1\ntail 2", Array.from({ length: 150 }, (_, i) => `tail ${i}`).join("\n")]) {
      const v = view();
      await write(v.term, Array.from({ length: 300 }, (_, i) => `old ${i}\n`).join("") + "\x1b[?1049h");
      const before = new Set(lineRecords(v.term));
      expect(before.size).toBe(viewLines(v.term));
      expect(restartView(v.term)).toBe(true);
      await write(v.term, padToView(tail, viewLines(v.term)));

      const lines = v.lines();
      expect(lines.some((l) => l.startsWith("old"))).toBe(false);
      const kept = tail.split("\n").slice(-viewLines(v.term));
      expect(lines.filter((l) => l !== "")).toEqual(kept);
      expect(lines.at(-1)).toBe(kept.at(-1)); // the tail ends the view
      // No line was built anew.
      expect(lineRecords(v.term).every((line) => before.has(line))).toBe(true);
      v.dispose();
    }
  });
});
