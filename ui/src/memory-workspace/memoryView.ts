// The rules of the memory tool that are not drawing: byte sizes as text, the map's node kinds with
// their colours, the chip toggling, the ring layout and the zoom of the map's view.

export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  const unit = Math.min(3, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = bytes / 1024 ** unit;
  return `${unit === 0 ? value.toFixed(0) : value.toFixed(1)} ${units[unit]}`;
}

/** The map's node kinds, in the order of its filter chips, with their colours. */
export const NODE_KINDS = [
  { kind: "file", colour: "#3b82f6" },
  { kind: "symbol", colour: "#22c55e" },
  { kind: "decision", colour: "#a855f7" },
  { kind: "task", colour: "#f59e0b" },
  { kind: "session", colour: "#06b6d4" },
  { kind: "test", colour: "#ef4444" },
] as const;
export const ALL_KINDS: readonly string[] = NODE_KINDS.map((k) => k.kind);
const OTHER_KIND_COLOUR = "#64748b";

export function kindColour(kind: string): string {
  return NODE_KINDS.find((k) => k.kind === kind)?.colour ?? OTHER_KIND_COLOUR;
}

/** Takes a kind out of the filter list, or puts it back at the end. */
export function toggleKind(filters: readonly string[], kind: string): string[] {
  return filters.includes(kind) ? filters.filter((k) => k !== kind) : [...filters, kind];
}

export const GRAPH_WIDTH = 640;
export const GRAPH_HEIGHT = 480;
export const GRAPH_CENTRE = { x: GRAPH_WIDTH / 2, y: GRAPH_HEIGHT / 2 };
export const MAX_SHOWN_NODES = 50;
const RING_SLOTS = 12;
const RING_SPACING = 112;

export interface Point {
  x: number;
  y: number;
}

/** Where each of `count` nodes stands: the first at the centre, the others twelve to a ring. */
export function ringLayout(count: number): Point[] {
  const n = Math.max(1, count);
  const points: Point[] = [];
  for (let i = 0; i < count; i++) {
    if (i === 0) {
      points.push({ ...GRAPH_CENTRE });
      continue;
    }
    const ring = 1 + Math.floor((i - 1) / RING_SLOTS);
    const slot = (i - 1) % RING_SLOTS;
    const onRing = Math.min(RING_SLOTS, n - 1 - (ring - 1) * RING_SLOTS);
    const angle = (slot / Math.max(onRing, 1)) * 2 * Math.PI - Math.PI / 2;
    const radius = RING_SPACING * ring;
    points.push({ x: GRAPH_CENTRE.x + Math.cos(angle) * radius, y: GRAPH_CENTRE.y + Math.sin(angle) * radius });
  }
  return points;
}

/** The map's view transform: a translation, then the scale. */
export interface ViewTransform {
  x: number;
  y: number;
  scale: number;
}

export const INITIAL_VIEW: ViewTransform = { x: 0, y: 0, scale: 1 };
export const MIN_SCALE = 0.35;
export const MAX_SCALE = 4;
export const ZOOM_STEP = 1.25;

/** Zooms to `scale` (clamped) so that the anchor point stays where it is on screen. */
export function zoomTo(view: ViewTransform, scale: number, anchor: Point = GRAPH_CENTRE): ViewTransform {
  const next = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
  const ratio = next / view.scale;
  return { x: anchor.x - (anchor.x - view.x) * ratio, y: anchor.y - (anchor.y - view.y) * ratio, scale: next };
}

/** The scale after one wheel turn of `deltaY`. */
export function wheelScale(scale: number, deltaY: number): number {
  return scale * Math.exp(-0.0015 * deltaY);
}
