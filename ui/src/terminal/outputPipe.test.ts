import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/headless";
import { FEED_LIMIT, FLOOD_QUIET_MS, OutputPipe } from "./outputPipe";
import { SYNC_BEGIN as B, SYNC_END as E } from "./syncOutput";

const enc = (s: string) => new TextEncoder().encode(s);

function setup() {
  const term = new Terminal({ cols: 80, rows: 5, allowProposedApi: true });
  const writes: (string | Uint8Array)[] = [];
  let acked = 0;
  let drawnCount = 0;
  const pipe = new OutputPipe({
    write: (text, done) => {
      writes.push(text);
      term.write(text, done);
    },
    ack: (n) => (acked += n),
    drawn: () => drawnCount++,
  });
  const screen = () => term.buffer.active.getLine(0)!.translateToString(true);
  return { term, pipe, writes, acked: () => acked, drawn: () => drawnCount, screen };
}

describe("OutputPipe", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("joins a character split between messages and shows bad bytes as U+FFFD", async () => {
    const { pipe, screen, acked } = setup();
    const bytes = enc("é€x");
    pipe.receive(bytes.slice(0, 1));
    pipe.receive(bytes.slice(1, 4));
    pipe.receive(bytes.slice(4));
    pipe.receive(new Uint8Array([0xff, 0x41]));
    await vi.advanceTimersByTimeAsync(10);
    expect(screen()).toBe("é€x\ufffdA");
    expect(acked()).toBe(bytes.length + 2);
  });

  it.each([
    ["a character split after ASCII", ["ab\xc3", "\xa9cd"], "ab\u00e9cd"],
    ["a cut character before an ASCII message", ["a\xe2\x82", "bc", "de"], "a\ufffdbcde"],
    ["ASCII after a whole character", ["\xe2\x82\xac", "xy"], "\u20acxy"],
    ["a begin marker in an ASCII message", [`a${B}b`, `c${E}d`], `a${B}bc${E}d`],
  ])("gives the emulator the same text with %s", async (_what, messages, expected) => {
    const { pipe, writes, acked } = setup();
    const bytes = messages.map((m) => Uint8Array.from(m, (c) => c.charCodeAt(0)));
    for (const b of bytes) pipe.receive(b);
    await vi.advanceTimersByTimeAsync(50);
    const text = writes.map((w) => (typeof w === "string" ? w : new TextDecoder().decode(w))).join("");
    expect(text).toBe(expected);
    expect(acked()).toBe(bytes.reduce((n, b) => n + b.length, 0));
  });

  it("hands plain ASCII to the emulator as bytes, without building a string", async () => {
    const { pipe, writes, screen } = setup();
    pipe.receive(enc("plain \x1b[1mbold\x1b[0m"));
    await vi.advanceTimersByTimeAsync(5);
    expect(ArrayBuffer.isView(writes[0])).toBe(true);
    expect(screen()).toBe("plain bold");
  });

  it("normalises to NFC", async () => {
    const { pipe, writes } = setup();
    pipe.receive(enc("e\u0301"));
    await vi.advanceTimersByTimeAsync(10);
    expect(writes).toEqual(["\u00e9"]);
  });

  it("acknowledges bytes only once the emulator has parsed their text", async () => {
    const { pipe, acked } = setup();
    pipe.receive(enc("hello "));
    expect(acked()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(acked()).toBe(6);
    pipe.receive(enc(`x${B}frame`));
    await vi.advanceTimersByTimeAsync(5);
    // "x" was drawn, but its message also holds the open frame: nothing more is acknowledged.
    expect(acked()).toBe(6);
    pipe.receive(enc(`${E}`));
    await vi.advanceTimersByTimeAsync(30);
    expect(acked()).toBe(6 + 1 + B.length + 5 + E.length);
  });

  it("keeps a flood unacknowledged until parsed, then acknowledges all of it", async () => {
    const { pipe, acked, drawn } = setup();
    const chunk = enc("y".repeat(65_536));
    for (let i = 0; i < 32; i++) pipe.receive(chunk);
    expect(acked()).toBe(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(acked()).toBe(32 * 65_536);
    expect(drawn()).toBe(32);
  });

  it("tells when output floods the emulator, and when the flood is over", async () => {
    const term = new Terminal({ cols: 80, rows: 5, allowProposedApi: true });
    const flooding: boolean[] = [];
    let acked = 0;
    const pipe = new OutputPipe({ write: (text, done) => term.write(text, done), ack: (n) => (acked += n), drawn: () => {}, flooding: (on) => flooding.push(on) });
    // Output that the emulator keeps up with is no flood.
    for (let i = 0; i < 20; i++) {
      pipe.receive(enc("prompt$ ls\r\n".repeat(100)));
      await vi.advanceTimersByTimeAsync(5);
    }
    expect(flooding).toEqual([]);
    const total = acked + 8 * 32_768;
    for (let i = 0; i < 8; i++) pipe.receive(enc("z".repeat(32_768)));
    await vi.advanceTimersByTimeAsync(0);
    expect(flooding).toEqual([true]);
    while (acked < total) await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(FLOOD_QUIET_MS - 1);
    expect(flooding).toEqual([true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(flooding).toEqual([true, false]);
    pipe.dispose();
  });

  it("gives the emulator a flood in portions, in order, each once the previous is parsed", async () => {
    const term = new Terminal({ cols: 80, rows: 5, allowProposedApi: true });
    let inEmulator = 0;
    let most = 0;
    let text = "";
    let acked = 0;
    const pipe = new OutputPipe({
      write: (data, done) => {
        inEmulator += data.length;
        most = Math.max(most, inEmulator);
        text += typeof data === "string" ? data : new TextDecoder().decode(data);
        term.write(data, () => {
          inEmulator -= data.length;
          done();
        });
      },
      ack: (n) => (acked += n),
      drawn: () => {},
    });
    const messages = Array.from({ length: 40 }, (_, i) => enc(`${String(i).padStart(2, "0")}${"é".repeat(i % 3)}${"y".repeat(30_000)}`));
    for (const m of messages) pipe.receive(m);
    expect(inEmulator).toBeLessThan(FEED_LIMIT + 32_768);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(most).toBeLessThan(FEED_LIMIT + 32_768);
    expect(text).toBe(messages.map((m) => new TextDecoder().decode(m)).join(""));
    expect(acked).toBe(messages.reduce((n, m) => n + m.length, 0));
    pipe.dispose();
  });

  it("stops acknowledging after dispose", async () => {
    const { pipe, acked } = setup();
    pipe.receive(enc("abc"));
    pipe.dispose();
    await vi.advanceTimersByTimeAsync(10);
    pipe.receive(enc("def"));
    expect(acked()).toBe(0);
  });
});
