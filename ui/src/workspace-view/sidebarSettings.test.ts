import { expect, it } from "vitest";
import { clampSidebarWidth, maxSidebarWidth, readSidebarOpen, readSidebarTool, readSidebarWidth, resizeWidth, toolPanelInset } from "./sidebarSettings";

it.each([
  // stored value, window width, width
  [null, 1280, 560],
  [5000, 1280, 1152],
  [100, 1280, 360],
  ["600", 1280, 560],
  [Number.NaN, 1280, 560],
  [700.6, 1280, 701],
  [1100, 1000, 900],
  [5000, undefined, 1728],
  [500, 300, 360],
])("stored width %j in a %j px window gives %d", (value, windowWidth, expected) => {
  expect(readSidebarWidth(value, windowWidth)).toBe(expected);
});

it("holds again on resize: a width cut down stays cut down", () => {
  const narrowed = clampSidebarWidth(1100, 1000);
  expect(narrowed).toBe(900);
  expect(clampSidebarWidth(narrowed, 1280)).toBe(900);
  expect(maxSidebarWidth(200)).toBe(360);
});

it("follows the pointer while resizing", () => {
  expect(resizeWidth(1280, 600)).toBe(680);
  expect(resizeWidth(1280, 1200)).toBe(360);
  expect(resizeWidth(1280, 0)).toBe(1152);
});

it.each([
  [true, true, "git", "git"],
  ["true", false, "terminal", "browser"],
  [null, false, null, "browser"],
  [1, false, 42, "browser"],
])("open %j tool %j", (open, expectedOpen, tool, expectedTool) => {
  expect(readSidebarOpen(open)).toBe(expectedOpen);
  expect(readSidebarTool(tool)).toBe(expectedTool);
});

it("tool panel inset", () => {
  expect(toolPanelInset(true, 560)).toBe(576);
  expect(toolPanelInset(false, 560)).toBe(16);
});
