import { describe, expect, it } from "vitest";
import {
  clampGridSize,
  dropZoneAt,
  findPane,
  isPane,
  listTerminalIds,
  movePane,
  newSplitPane,
  newTerminalPane,
  removePane,
  setPaneRatio,
  splitPane,
  type DropZone,
  type Pane,
} from "./paneTree";

const t = (id: string): Pane => ({ type: "terminal", id });
const s = (id: string, direction: "h" | "v", first: Pane, second: Pane, ratio = 0.5): Pane => ({
  type: "split",
  id,
  direction,
  ratio,
  first,
  second,
});

/** The tree's shape with split ids left out (moves make fresh split ids). */
function shape(p: Pane | null): string {
  if (!p) return "none";
  return p.type === "terminal" ? p.id : `${p.direction}(${shape(p.first)},${shape(p.second)})`;
}

// a | (b / c)
const tree = s("s1", "h", t("a"), s("s2", "v", t("b"), t("c")));

describe("pane tree", () => {
  it("makes leaves and splits with fresh UUIDs and ratio 0.5", () => {
    expect(newTerminalPane("x")).toEqual({ type: "terminal", id: "x" });
    const leaf = newTerminalPane();
    expect(leaf.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const split = newSplitPane("v", t("a"), t("b"));
    expect(Object.keys(split)).toEqual(["type", "id", "direction", "ratio", "first", "second"]);
    expect(split.ratio).toBe(0.5);
    expect(split.id).not.toBe(leaf.id);
  });

  it.each<[string, (p: Pane) => Pane | null, string]>([
    ["split a leaf right", (p) => splitPane(p, "b", "h", "n"), "h(a,v(h(b,n),c))"],
    ["split the root", (p) => splitPane(p, "s1", "v", "n"), "v(h(a,v(b,c)),n)"],
    ["split an absent id", (p) => splitPane(p, "zz", "h", "n"), "h(a,v(b,c))"],
    ["remove a nested leaf", (p) => removePane(p, "c"), "h(a,b)"],
    ["remove a top-level leaf", (p) => removePane(p, "a"), "v(b,c)"],
    ["remove the root", (p) => removePane(p, "s1"), "none"],
    ["remove an absent id", (p) => removePane(p, "zz"), "h(a,v(b,c))"],
    ["move to the centre swaps", (p) => movePane(p, "a", "c", "center"), "h(c,v(b,a))"],
    ["move to the left quarter", (p) => movePane(p, "c", "a", "left"), "h(h(c,a),b)"],
    ["move to the right", (p) => movePane(p, "a", "b", "right"), "v(h(b,a),c)"],
    ["move to the top", (p) => movePane(p, "a", "c", "top"), "v(b,v(a,c))"],
    ["move to the bottom", (p) => movePane(p, "b", "a", "bottom"), "h(v(a,b),c)"],
    ["move onto itself", (p) => movePane(p, "a", "a", "left"), "h(a,v(b,c))"],
    ["move a split", (p) => movePane(p, "s2", "a", "left"), "h(a,v(b,c))"],
    ["move onto an absent target", (p) => movePane(p, "a", "zz", "left"), "h(a,v(b,c))"],
    ["swap with a split", (p) => movePane(p, "a", "s2", "center"), "h(a,v(b,c))"],
  ])("%s", (_name, op, expected) => {
    const before = JSON.stringify(tree);
    expect(shape(op(tree))).toBe(expected);
    expect(JSON.stringify(tree)).toBe(before);
  });

  it("moves keep every pane id and give a new split ratio 0.5", () => {
    const moved = movePane(tree, "c", "a", "left");
    expect(listTerminalIds(moved).sort()).toEqual(["a", "b", "c"]);
    const inner = findPane(moved, listTerminalIds(moved)[0]) && (moved as Extract<Pane, { type: "split" }>).first;
    expect(inner).toMatchObject({ type: "split", direction: "h", ratio: 0.5 });
  });

  it("removing the only leaf of one side lets the sibling take the split's place", () => {
    expect(removePane(t("a"), "a")).toBeNull();
    expect(removePane(t("a"), "b")).toEqual(t("a"));
  });

  it.each([
    [0.05, 0.1],
    [0.95, 0.9],
    [0.3, 0.3],
  ])("ratio %d is held at %d", (ratio, expected) => {
    const out = setPaneRatio(tree, "s2", ratio);
    expect((findPane(out, "s2") as { ratio: number }).ratio).toBe(expected);
    expect(setPaneRatio(tree, "a", 0.3)).toBe(tree);
  });

  it("lists terminal ids first before second", () => {
    expect(listTerminalIds(tree)).toEqual(["a", "b", "c"]);
  });

  it.each<[number, number, DropZone]>([
    [0.1, 0.1, "left"],
    [0.9, 0.05, "right"],
    [0.5, 0.1, "top"],
    [0.5, 0.9, "bottom"],
    [0.5, 0.5, "center"],
    [0.25, 0.25, "center"],
    [0.75, 0.76, "bottom"],
  ])("dropZoneAt(%d, %d) is %s", (x, y, zone) => {
    expect(dropZoneAt(x, y)).toBe(zone);
  });

  it.each([
    [0, 1],
    [2.5, 3],
    [2.49, 2],
    [9, 5],
    [-3, 1],
    [NaN, 1],
    [Infinity, 1],
  ])("clampGridSize(%d) is %d", (n, expected) => {
    expect(clampGridSize(n)).toBe(expected);
  });

  it("accepts only well-formed trees", () => {
    expect(isPane(tree)).toBe(true);
    expect(isPane({ type: "split", id: "x", direction: "d", ratio: 0.5, first: t("a"), second: t("b") })).toBe(false);
    expect(isPane({ type: "split", id: "x", direction: "h", ratio: 0.5, first: t("a") })).toBe(false);
    expect(isPane({ type: "terminal" })).toBe(false);
    expect(isPane(null)).toBe(false);
  });
});
