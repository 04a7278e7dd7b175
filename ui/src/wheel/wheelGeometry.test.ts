import { describe, expect, it } from "vitest";
import { clampRotation, dragRotation, isDragMove, openingRotation, placeItem, scrollRotation, selectedIndex, snapRotation, wheelItems } from "./wheelGeometry";

describe("wheel items", () => {
  const s = (id: string, pinned: boolean) => ({ id, pinned });
  it.each([
    [[s("a", false), s("b", true), s("c", false)], ["b"]],
    [[s("a", false), s("b", false)], ["a", "b"]],
    [[], []],
  ])("%j", (spaces, ids) => {
    expect(wheelItems(spaces).map((x) => x.id)).toEqual(ids);
  });
});

describe("rotation", () => {
  it("five items, the third active: opening, one scroll of 100, snap back", () => {
    const ids = ["a", "b", "c", "d", "e"];
    let r = openingRotation(ids, "c");
    expect(r).toBe(64);
    r = scrollRotation(r, 100, 5);
    expect(r).toBeCloseTo(76);
    expect(selectedIndex(r, 5)).toBe(2);
    expect(snapRotation(r, 5)).toBe(64);
    expect(openingRotation(ids, "zzz")).toBe(0);
    expect(openingRotation(ids, null)).toBe(0);
  });

  it.each([
    // [rotation, count, clamped, selected]
    [10_000, 5, 148, 4],
    [-500, 5, -20, 0],
    [47.9, 5, 47.9, 1],
    [48, 5, 48, 2], // halves go up
    [-16, 5, -16, 0],
    [500, 0, 20, null],
    [-500, 0, -20, null],
  ])("rotation %d of %d items", (rotation, count, clamped, selected) => {
    expect(clampRotation(rotation, count)).toBe(clamped);
    expect(selectedIndex(clampRotation(rotation, count), count)).toBe(selected);
  });

  it("snaps to 0 without items; dragging down brings earlier items forward", () => {
    expect(snapRotation(15, 0)).toBe(0);
    expect(dragRotation(64, 10, 5)).toBeCloseTo(60.5);
    expect(dragRotation(0, 1000, 5)).toBe(-20);
    expect(isDragMove(3)).toBe(false);
    expect(isDragMove(-3.5)).toBe(true);
  });
});

describe("placeItem", () => {
  it("draws items up to 100 degrees from the front", () => {
    expect([0, 1, 2, 3, 4].map((i) => placeItem(i, 0, i === 0) !== null)).toEqual([true, true, true, true, false]);
  });
  it.each([
    // index, rotation, selected, x, y, scale, opacity
    [0, 0, true, 260, 0, 1, 1],
    [1, 32, true, 260, 0, 1, 1],
    [0, 90, false, -40 + 300 * Math.cos((-90 * Math.PI) / 180), -300, 0.72, 0.65 - 0.4 * 0.9],
    [3, 0, false, -40 + 300 * Math.cos((96 * Math.PI) / 180), 300 * Math.sin((96 * Math.PI) / 180), 0.72, 0.65 - 0.4 * 0.96],
  ])("item %d at rotation %d", (i, r, sel, x, y, scale, opacity) => {
    const p = placeItem(i, r, sel)!;
    expect(p.x).toBeCloseTo(x);
    expect(p.y).toBeCloseTo(y);
    expect(p.scale).toBe(scale);
    expect(p.opacity).toBeCloseTo(opacity);
  });
});
