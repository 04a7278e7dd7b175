import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SYNC_BEGIN as B, SYNC_END as E, SyncOutputBuffer } from "./syncOutput";

describe("SyncOutputBuffer", () => {
  let drawn: string[];
  let buf: SyncOutputBuffer;
  beforeEach(() => {
    vi.useFakeTimers();
    drawn = [];
    buf = new SyncOutputBuffer((t) => drawn.push(t));
  });
  afterEach(() => vi.useRealTimers());

  it("draws plain text at once and a lone frame after 24 ms, with text behind it", () => {
    buf.push(`a${B}frame${E}b`);
    expect(drawn).toEqual(["a"]);
    vi.advanceTimersByTime(23);
    expect(drawn).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(drawn).toEqual(["a", `${B}frame${E}b`]);
  });

  it("draws two completed frames together at once", () => {
    buf.push(`${B}one${E}${B}two${E}`);
    expect(drawn).toEqual([`${B}one${E}${B}two${E}`]);
    vi.advanceTimersByTime(100);
    expect(drawn).toHaveLength(1);
  });

  it("joins a frame spread over messages, and a second frame from a later message", () => {
    buf.push(`${B}par`);
    buf.push(`t${E}`);
    expect(drawn).toEqual([]);
    vi.advanceTimersByTime(10);
    buf.push(`${B}next${E}tail`);
    expect(drawn).toEqual([`${B}part${E}${B}next${E}`, "tail"]);
  });

  it("draws an open block unchanged 250 ms after its last chunk", () => {
    buf.push(`x${B}open`);
    vi.advanceTimersByTime(200);
    buf.push("more");
    vi.advanceTimersByTime(249);
    expect(drawn).toEqual(["x"]);
    vi.advanceTimersByTime(1);
    expect(drawn).toEqual(["x", `${B}openmore`]);
    buf.push("after");
    expect(drawn.at(-1)).toBe("after");
  });

  it("does not see a begin marker split between messages", () => {
    buf.push("a" + B.slice(0, 4));
    buf.push(B.slice(4) + "b");
    expect(drawn).toEqual(["a" + B.slice(0, 4), B.slice(4) + "b"]);
  });

  it("keeps a block open when its end marker is split, until a later end marker", () => {
    buf.push(`${B}f${E.slice(0, 3)}`);
    buf.push(`${E.slice(3)}g${E}`);
    vi.advanceTimersByTime(24);
    expect(drawn).toEqual([`${B}f${E.slice(0, 3)}${E.slice(3)}g${E}`]);
  });

  it("drops waiting text on dispose", () => {
    buf.push(`${B}frame${E}`);
    buf.push(`${B}open`);
    buf.dispose();
    vi.advanceTimersByTime(1000);
    expect(drawn).toEqual([]);
  });
});
