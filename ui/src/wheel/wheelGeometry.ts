// The numbers of the workspace wheel: where each space stands on the arc, how far a scroll or a
// drag turns it, and where it comes to rest.

export const ITEM_ANGLE = 32;
export const ARC_RADIUS = 300;
export const CENTER_X = -40;
export const MAX_DRAWN_ANGLE = 100;
export const OVER_TRAVEL = 20;
export const WHEEL_FACTOR = 0.12;
export const DRAG_FACTOR = 0.35;
export const SNAP_DELAY_MS = 180;
export const DRAG_THRESHOLD_PX = 3;
export const NAME_BLOCK_LEFT = CENTER_X + ARC_RADIUS + 110;
export const UNSELECTED_SCALE = 0.72;

/** The spaces on the wheel: the pinned ones when any is pinned, otherwise all, in stored order. */
export function wheelItems<T extends { pinned: boolean }>(spaces: readonly T[]): T[] {
  const pinned = spaces.filter((s) => s.pinned);
  return pinned.length > 0 ? pinned : [...spaces];
}

/** The highest rotation: the last item in front. */
export function maxRotation(count: number): number {
  return Math.max(0, count - 1) * ITEM_ANGLE;
}

/** A rotation held within 20 degrees beyond the first and the last item. */
export function clampRotation(rotation: number, count: number): number {
  return Math.min(maxRotation(count) + OVER_TRAVEL, Math.max(-OVER_TRAVEL, rotation));
}

/** The index of the item in front, or null without items. */
export function selectedIndex(rotation: number, count: number): number | null {
  if (count <= 0) return null;
  const i = Math.floor(rotation / ITEM_ANGLE + 0.5);
  return Math.min(count - 1, Math.max(0, i));
}

/** The rotation that brings the selected item to rest in front. */
export function snapRotation(rotation: number, count: number): number {
  return (selectedIndex(rotation, count) ?? 0) * ITEM_ANGLE;
}

/** The rotation on opening: the active space in front, else the first item. */
export function openingRotation(itemIds: readonly string[], activeId: string | null | undefined): number {
  const i = activeId ? itemIds.indexOf(activeId) : -1;
  return i < 0 ? 0 : i * ITEM_ANGLE;
}

/** The rotation after one wheel event of the given vertical delta. */
export function scrollRotation(rotation: number, deltaY: number, count: number): number {
  return clampRotation(rotation + WHEEL_FACTOR * deltaY, count);
}

/** The rotation after the pointer moved dy px down while dragging. */
export function dragRotation(rotation: number, dy: number, count: number): number {
  return clampRotation(rotation - DRAG_FACTOR * dy, count);
}

/** Whether one pointer move turns a press into a drag. */
export function isDragMove(dy: number): boolean {
  return Math.abs(dy) > DRAG_THRESHOLD_PX;
}

export interface ItemPlacement {
  /** Angle from the front, degrees; positive below. */
  angle: number;
  /** Centre, px from the window's left edge. */
  x: number;
  /** Centre, px below the window's vertical middle. */
  y: number;
  scale: number;
  opacity: number;
}

/** Where item i is drawn, or null when it is too far from the front to be drawn. */
export function placeItem(index: number, rotation: number, selected: boolean): ItemPlacement | null {
  const angle = index * ITEM_ANGLE - rotation;
  if (Math.abs(angle) > MAX_DRAWN_ANGLE) return null;
  const rad = (angle * Math.PI) / 180;
  return {
    angle,
    x: CENTER_X + ARC_RADIUS * Math.cos(rad),
    y: ARC_RADIUS * Math.sin(rad),
    scale: selected ? 1 : UNSELECTED_SCALE,
    opacity: selected ? 1 : 0.65 - 0.4 * Math.min(1, Math.abs(angle) / MAX_DRAWN_ANGLE),
  };
}
