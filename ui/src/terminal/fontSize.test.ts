import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { readStore, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { changeTerminalFontSize, clampFontSize, FONT_SIZE_KEY, readFontSize, resetTerminalFontSize } from "./fontSize";

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  fakePlatform.handle("save_store", () => null);
});

describe("terminal font size", () => {
  it.each([
    [undefined, 13],
    [null, 13],
    ["14", 13],
    [NaN, 13],
    [Infinity, 13],
    [7, 8],
    [29, 28],
    [14.5, 15],
    [20, 20],
  ])("%j reads as %d", (stored, expected) => {
    expect(clampFontSize(stored)).toBe(expected);
  });

  it("stores clamped changes and resets to 13", () => {
    writeStore(FONT_SIZE_KEY, 28);
    expect(changeTerminalFontSize(1)).toBe(28);
    expect(changeTerminalFontSize(-1)).toBe(27);
    expect(readStore(FONT_SIZE_KEY)).toBe(27);
    expect(resetTerminalFontSize()).toBe(13);
    expect(readFontSize()).toBe(13);
    writeStore(FONT_SIZE_KEY, 8);
    expect(changeTerminalFontSize(-1)).toBe(8);
  });
});
