import { describe, expect, it } from "vitest";
import { displayScale, shapeIsKept, textFontSize, toCanvasPoint, type Shape } from "./annotations";
import {
  clampPoint,
  effectiveMonitor,
  labelPlacement,
  monitorFromQuery,
  regionSelection,
  selectionRect,
  sizeLabel,
} from "./overlayGeometry";
import { ageLabel, sizeText } from "./screenshotFiles";
import { displayShortcut, matchesShortcut, recordShortcut, type KeyPress } from "./shortcut";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code: key === " " ? "Space" : key.length === 1 ? `Key${key.toUpperCase()}` : key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("capture shortcut", () => {
  it("shows CommandOrControl as Ctrl", () => {
    expect(displayShortcut("CommandOrControl+Shift+S")).toBe("Ctrl+Shift+S");
    expect(displayShortcut("Alt+F5")).toBe("Alt+F5");
  });

  it.each([
    ["CommandOrControl+Shift+S", press("s", { ctrlKey: true, shiftKey: true }), true],
    ["CommandOrControl+Shift+S", press("S", { metaKey: true, shiftKey: true }), true],
    ["CommandOrControl+Shift+S", press("s", { ctrlKey: true }), false],
    ["CommandOrControl+Shift+S", press("s", { ctrlKey: true, shiftKey: true, altKey: true }), false],
    ["CommandOrControl+Shift+S", press("d", { ctrlKey: true, shiftKey: true }), false],
    ["Shift+S", press("S", { ctrlKey: true, shiftKey: true }), false],
    ["CommandOrControl+Space", press(" ", { ctrlKey: true }), true],
    ["CommandOrControl+F5", press("F5", { ctrlKey: true }), true],
    ["CommandOrControl+F5", press("F6", { ctrlKey: true }), false],
  ])("%s against a key press: %#", (accel, e, match) => {
    expect(matchesShortcut(accel, e)).toBe(match);
  });

  it.each([
    [press("a", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+A"],
    [press("F5", { ctrlKey: true }), "CommandOrControl+F5"],
    [press(" ", { altKey: true }), "Alt+Space"],
    [press("Shift", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift"],
    [press("F5"), null],
    [press("Control", { ctrlKey: true }), null],
  ])("records a key press: %#", (e, accel) => {
    expect(recordShortcut(e)).toBe(accel);
  });
});

describe("screenshot texts", () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, "0s ago"],
    [59, "59s ago"],
    [90, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [25 * 3600, "1d ago"],
    [-5, "0s ago"],
  ])("%s seconds old reads %s", (s, label) => {
    expect(ageLabel(now - s * 1000, now)).toBe(label);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
  ])("%s bytes read %s", (n, text) => {
    expect(sizeText(n)).toBe(text);
  });
});

describe("region overlay geometry", () => {
  it.each([
    ["?overlay=screenshot&offsetX=1920&offsetY=0&monitorWidth=3840&monitorHeight=2160", { offsetX: 1920, offsetY: 0, monitorWidth: 3840, monitorHeight: 2160 }],
    ["?offsetX=-5&offsetY=7&monitorWidth=10&monitorHeight=20", { offsetX: -5, offsetY: 7, monitorWidth: 10, monitorHeight: 20 }],
    ["?offsetX=0&offsetY=0&monitorHeight=2160", null],
    ["?offsetX=0&offsetY=0&monitorWidth=0&monitorHeight=2160", null],
    ["?offsetX=0&offsetY=0&monitorWidth=abc&monitorHeight=2160", null],
    ["?offsetX=&offsetY=0&monitorWidth=10&monitorHeight=10", null],
    ["?offsetX=Infinity&offsetY=0&monitorWidth=10&monitorHeight=10", null],
  ])("reads the monitor from %s", (query, monitor) => {
    expect(monitorFromQuery(query)).toEqual(monitor);
  });

  it("falls back to the canvas at the origin", () => {
    expect(effectiveMonitor(null, 800, 600)).toEqual({ offsetX: 0, offsetY: 0, monitorWidth: 800, monitorHeight: 600 });
  });

  it("labels the size in physical pixels and keeps points on the canvas", () => {
    const monitor = { offsetX: 1920, offsetY: 0, monitorWidth: 3840, monitorHeight: 2160 };
    const r = selectionRect({ x: 300, y: 150 }, { x: 100, y: 50 });
    expect(r).toEqual({ left: 100, top: 50, width: 200, height: 100 });
    expect(sizeLabel(r, monitor, 1920, 1080)).toBe("400 × 200");
    expect(sizeLabel({ left: 0, top: 0, width: 0.75, height: 0.25 }, monitor, 1920, 1080)).toBe("2 × 1");
    expect(clampPoint({ x: -10, y: 2000 }, 1920, 1080)).toEqual({ x: 0, y: 1080 });
    expect(regionSelection(monitor, 1920, 1080, r)).toEqual({
      ...monitor,
      canvasWidth: 1920,
      canvasHeight: 1080,
      x: 100,
      y: 50,
      width: 200,
      height: 100,
    });
  });

  it.each([
    [25, 19, 5],
    [24, 24 + 40 + 16, 24 + 40 + 16 - 14],
    [0, 56, 42],
  ])("a selection at top %s has its label baseline at %s", (top, baseline, boxTop) => {
    const place = labelPlacement({ left: 10, top, width: 40, height: 40 }, 50);
    expect(place).toEqual({ textX: 14, baseline, box: { left: 10, top: boxTop, width: 58, height: 18 } });
  });
});

describe("annotation geometry", () => {
  it("maps the pointer to image pixels of a shrunk canvas", () => {
    const box = { left: 100, top: 50, width: 960, height: 540 };
    expect(toCanvasPoint(580, 320, box, 3840, 2160)).toEqual({ x: 1920, y: 1080 });
    expect(displayScale(3840, 960)).toBe(4);
    expect(displayScale(3840, 0)).toBe(1);
  });

  it.each([
    [2, 2, false],
    [3, 0, true],
    [0, -3, true],
    [-2, 1, false],
  ])("a shape dragged by (%s, %s) is kept: %s", (dx, dy, kept) => {
    const s: Shape = { type: "rect", colour: "#fff", width: 5, x0: 10, y0: 10, x1: 10 + dx, y1: 10 + dy };
    expect(shapeIsKept(s)).toBe(kept);
  });

  it("sizes text from the brush size", () => {
    expect([3, 5, 9].map(textFontSize)).toEqual([26, 34, 50]);
  });
});
