import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import "../terminal/testEnv";
import { LOG_RESTART } from "./logRestart";

const write = (term: Terminal, text: string) => new Promise<void>((r) => term.write(text, r));

describe("log view restart", () => {
  it("leaves only the new tail, in default colours on the main screen, whatever the old text set", async () => {
    const el = document.createElement("div");
    document.body.appendChild(el);
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 100, convertEol: true });
    term.open(el);
    const old = Array.from({ length: 30 }, (_, i) => `old ${i}\n`).join("");
    // Colours, scroll margins, origin mode, mouse reporting, and the alternate screen left on.
    await write(term, old + "\x1b[31;1m\x1b[2;3r\x1b[?6h\x1b[?1000h\x1b[?1049hon the alt screen");
    await write(term, LOG_RESTART + "tail 1\ntail 2");

    const buffer = term.buffer.active;
    expect(buffer.type).toBe("normal");
    const lines = Array.from({ length: buffer.length }, (_, y) => buffer.getLine(y)!.translateToString(true));
    expect(lines.filter((l) => l !== "")).toEqual(["tail 1", "tail 2"]);
    expect(buffer.length).toBe(term.rows); // no scrollback
    const cell = buffer.getLine(0)!.getCell(0)!;
    expect([cell.isFgDefault(), cell.isBold()]).toEqual([true, 0]);
    expect(term.modes.mouseTrackingMode).toBe("none");
    // The margins are the whole screen again: lines written past the bottom scroll it all.
    await write(term, "\na\nb\nc");
    expect(Array.from({ length: 4 }, (_, y) => buffer.getLine(buffer.viewportY + y)!.translateToString(true))).toEqual(["tail 2", "a", "b", "c"]);
    term.dispose();
    el.remove();
  });
});
