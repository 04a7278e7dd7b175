// The numbers of the region overlay: its monitor from the page's query, the selection rectangle on
// its canvas, the size label in physical pixels and where the label sits, and the selection handed
// to the capture.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The overlay's monitor, physical pixels, relative to the virtual screen's origin. */
export interface MonitorDescription {
  offsetX: number;
  offsetY: number;
  monitorWidth: number;
  monitorHeight: number;
}

/** The argument `selection` of save_region_screenshot. */
export interface RegionSelection extends MonitorDescription {
  canvasWidth: number;
  canvasHeight: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A release makes a capture only when the selection is at least this wide and high (canvas pixels). */
export const MIN_SELECTION = 5;
export const LABEL_FONT = "bold 11px monospace";

/** The monitor named by the query, or null unless all four are finite and the size is positive. */
export function monitorFromQuery(search: string): MonitorDescription | null {
  const q = new URLSearchParams(search);
  const num = (key: string) => {
    const v = q.get(key);
    return v === null || v.trim() === "" ? NaN : Number(v);
  };
  const m = {
    offsetX: num("offsetX"),
    offsetY: num("offsetY"),
    monitorWidth: num("monitorWidth"),
    monitorHeight: num("monitorHeight"),
  };
  if (!Object.values(m).every(Number.isFinite)) return null;
  if (m.monitorWidth <= 0 || m.monitorHeight <= 0) return null;
  return m;
}

/** The monitor to use: the query's, or the canvas itself at the origin. */
export function effectiveMonitor(m: MonitorDescription | null, canvasWidth: number, canvasHeight: number): MonitorDescription {
  return m ?? { offsetX: 0, offsetY: 0, monitorWidth: canvasWidth, monitorHeight: canvasHeight };
}

export function clampPoint(p: Point, width: number, height: number): Point {
  return { x: Math.min(Math.max(p.x, 0), width), y: Math.min(Math.max(p.y, 0), height) };
}

export function selectionRect(start: Point, end: Point): Rect {
  return {
    left: Math.min(start.x, end.x),
    top: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

/** "400 × 200": the selection's size in the monitor's physical pixels. */
export function sizeLabel(r: Rect, monitor: MonitorDescription, canvasWidth: number, canvasHeight: number): string {
  const kx = monitor.monitorWidth / canvasWidth;
  const ky = monitor.monitorHeight / canvasHeight;
  return `${Math.floor(r.width * kx + 0.5)} × ${Math.floor(r.height * ky + 0.5)}`;
}

/** Where the label goes: above the rectangle, or below it when the rectangle nearly touches the top. */
export function labelPlacement(r: Rect, textWidth: number): { textX: number; baseline: number; box: Rect } {
  const baseline = r.top > 24 ? r.top - 6 : r.top + r.height + 16;
  return { textX: r.left + 4, baseline, box: { left: r.left, top: baseline - 14, width: textWidth + 8, height: 18 } };
}

export function regionSelection(
  monitor: MonitorDescription,
  canvasWidth: number,
  canvasHeight: number,
  r: Rect,
): RegionSelection {
  return { ...monitor, canvasWidth, canvasHeight, x: r.left, y: r.top, width: r.width, height: r.height };
}
