import { describe, expect, it } from "vitest";
import { formatBytes, ringLayout, toggleKind, wheelScale, zoomTo, ALL_KINDS, INITIAL_VIEW } from "./memoryView";

describe("formatBytes", () => {
  it.each<[number | null | undefined, string]>([
    [undefined, "0 B"],
    [null, "0 B"],
    [0, "0 B"],
    [1, "1 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
    // Beyond gigabytes the unit stays GB.
    [2 * 1024 ** 4, "2048.0 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("ring layout", () => {
  const round = (p: { x: number; y: number }) => ({ x: Math.round(p.x * 1000) / 1000, y: Math.round(p.y * 1000) / 1000 });

  it("puts the first node in the centre and twelve to a ring, slot 0 at the top", () => {
    const points = ringLayout(14).map(round);
    expect(points[0]).toEqual({ x: 320, y: 240 });
    expect(points[1]).toEqual({ x: 320, y: 128 });
    // Slot 3 of a full ring of twelve is a quarter turn on: right of the centre.
    expect(points[4]).toEqual({ x: 432, y: 240 });
    // The second ring holds the one node left, at the top, twice as far out.
    expect(points[13]).toEqual({ x: 320, y: 16 });
  });

  it("spreads a ring that is not full over the whole circle", () => {
    const points = ringLayout(3).map(round);
    expect(points[1]).toEqual({ x: 320, y: 128 });
    expect(points[2]).toEqual({ x: 320, y: 352 });
  });

  it("puts the 50th node alone on the fifth ring, 560 units above the centre", () => {
    const points = ringLayout(50);
    expect(points).toHaveLength(50);
    expect(round(points[49])).toEqual({ x: 320, y: -320 });
  });
});

describe("zoom", () => {
  it("keeps the anchor in place and clamps the scale to 0.35 .. 4", () => {
    const zoomed = zoomTo({ x: 10, y: 20, scale: 1 }, 2, { x: 100, y: 50 });
    expect(zoomed).toEqual({ x: -80, y: -10, scale: 2 });
    // The anchor's point on the drawing stays under it: (100 - x) / scale is unchanged.
    expect((100 - zoomed.x) / zoomed.scale).toBeCloseTo((100 - 10) / 1);
    expect(zoomTo(INITIAL_VIEW, 10).scale).toBe(4);
    expect(zoomTo(INITIAL_VIEW, 0.1).scale).toBe(0.35);
    // Without an anchor the centre holds still.
    expect(zoomTo(INITIAL_VIEW, 1.25)).toEqual({ x: 320 - 320 * 1.25, y: 240 - 240 * 1.25, scale: 1.25 });
    // Clamped at the limit, a further zoom leaves the view where it is.
    const atMax = zoomTo(INITIAL_VIEW, 4);
    expect(zoomTo(atMax, 5)).toEqual(atMax);
  });

  it("turns the wheel's delta into a scale factor", () => {
    expect(wheelScale(1, 0)).toBe(1);
    expect(wheelScale(2, -100)).toBeCloseTo(2 * Math.exp(0.15));
    expect(wheelScale(1, 100)).toBeLessThan(1);
  });
});

describe("filter chips", () => {
  it("takes a kind out and puts it back at the end", () => {
    let filters = [...ALL_KINDS];
    filters = toggleKind(filters, "file");
    expect(filters).toEqual(["symbol", "decision", "task", "session", "test"]);
    filters = toggleKind(filters, "decision");
    filters = toggleKind(filters, "file");
    expect(filters).toEqual(["symbol", "task", "session", "test", "file"]);
    filters = toggleKind(filters, "decision");
    expect(filters).toEqual(["symbol", "task", "session", "test", "file", "decision"]);
  });
});
