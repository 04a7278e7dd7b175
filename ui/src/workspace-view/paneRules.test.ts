import { expect, it } from "vitest";
import { goneTerminalIds, isMaximizeShortcut, keepIfPresent, newTerminalTarget, toggleMaximized } from "./paneRules";

it("new terminal target: active pane, else the last one", () => {
  expect(newTerminalTarget("b", ["a", "b", "c"])).toBe("b");
  expect(newTerminalTarget(null, ["a", "b", "c"])).toBe("c");
  expect(newTerminalTarget("gone", ["a"])).toBe("a");
  expect(newTerminalTarget(null, [])).toBeNull();
});

it("terminals to end after a layout change", () => {
  expect(goneTerminalIds([], ["a"])).toEqual([]);
  expect(goneTerminalIds(new Set(["a", "b", "c"]), ["c", "d"])).toEqual(["a", "b"]);
  expect(keepIfPresent("a", ["b"])).toBeNull();
  expect(keepIfPresent("b", ["b"])).toBe("b");
});

const key = (over: Partial<Parameters<typeof isMaximizeShortcut>[0]>) => ({
  ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, code: "Enter", ...over,
});
it.each([
  [key({ ctrlKey: true, shiftKey: true }), true],
  [key({ metaKey: true, shiftKey: true }), true],
  [key({ ctrlKey: true, shiftKey: true, altKey: true }), false],
  [key({ ctrlKey: true, shiftKey: true, code: "NumpadEnter" }), false],
  [key({ ctrlKey: true }), false],
  [key({ shiftKey: true }), false],
])("maximize shortcut %j", (e, expected) => {
  expect(isMaximizeShortcut(e)).toBe(expected);
});

it("maximize toggle restores first, then maximizes the active pane", () => {
  expect(toggleMaximized("a", "b")).toBeNull();
  expect(toggleMaximized(null, "b")).toBe("b");
  expect(toggleMaximized(null, null)).toBeNull();
});
