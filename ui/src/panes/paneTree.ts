// The terminal layout of a space: a binary tree of terminal leaves and splits. Every operation
// here is pure: it returns a new tree and never changes its input.

export type SplitDirection = "h" | "v";

export interface TerminalPane {
  type: "terminal";
  id: string;
}

export interface SplitPane {
  type: "split";
  id: string;
  /** "h" puts `first` left of `second`, "v" puts `first` above `second`. */
  direction: SplitDirection;
  /** The share of `first`, kept within 0.1..0.9. */
  ratio: number;
  first: Pane;
  second: Pane;
}

export type Pane = TerminalPane | SplitPane;

export type DropZone = "left" | "right" | "top" | "bottom" | "center";

export const MIN_RATIO = 0.1;
export const MAX_RATIO = 0.9;

/** A random UUID (version 4). */
export function randomId(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === "function") return c.randomUUID();
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** A terminal leaf with the given id, or a new random one. */
export function newTerminalPane(id?: string): TerminalPane {
  return { type: "terminal", id: id ?? randomId() };
}

/** A split with a new id and ratio 0.5. */
export function newSplitPane(direction: SplitDirection, first: Pane, second: Pane): SplitPane {
  return { type: "split", id: randomId(), direction, ratio: 0.5, first, second };
}

export const createTerminalPane = newTerminalPane;
export const createSplitPane = newSplitPane;

/** True when the value is a well-formed layout tree (as read from the store or an event). */
export function isPane(value: unknown, depth = 0): value is Pane {
  if (depth > 64 || typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || v.id === "") return false;
  if (v.type === "terminal") return true;
  return (
    v.type === "split" &&
    (v.direction === "h" || v.direction === "v") &&
    typeof v.ratio === "number" &&
    Number.isFinite(v.ratio) &&
    isPane(v.first, depth + 1) &&
    isPane(v.second, depth + 1)
  );
}

/** The node with that id: the node itself, then `first`, then `second`. */
export function findPane(tree: Pane, id: string): Pane | undefined {
  if (tree.id === id) return tree;
  if (tree.type === "split") return findPane(tree.first, id) ?? findPane(tree.second, id);
  return undefined;
}

/** The tree with the node of that id replaced. */
export function replacePane(tree: Pane, id: string, replacement: Pane): Pane {
  if (tree.id === id) return replacement;
  if (tree.type !== "split") return tree;
  const first = replacePane(tree.first, id, replacement);
  const second = replacePane(tree.second, id, replacement);
  return first === tree.first && second === tree.second ? tree : { ...tree, first, second };
}

/** The target replaced by a split of it and a new terminal; unchanged when the target is absent. */
export function splitPane(tree: Pane, targetId: string, direction: SplitDirection, newId?: string): Pane {
  const target = findPane(tree, targetId);
  if (!target) return tree;
  return replacePane(tree, targetId, newSplitPane(direction, target, newTerminalPane(newId)));
}

/** None when the root has that id; otherwise the split holding it is replaced by its other child. */
export function removePane(tree: Pane, id: string): Pane | null {
  if (tree.id === id) return null;
  if (tree.type !== "split") return tree;
  if (tree.first.id === id) return tree.second;
  if (tree.second.id === id) return tree.first;
  const first = removePane(tree.first, id) ?? tree.first;
  const second = removePane(tree.second, id) ?? tree.second;
  return first === tree.first && second === tree.second ? tree : { ...tree, first, second };
}

export function clampRatio(ratio: number): number {
  if (Number.isNaN(ratio)) return 0.5;
  return Math.min(MAX_RATIO, Math.max(MIN_RATIO, ratio));
}

/** That split's ratio set, held within 0.1..0.9. */
export function setPaneRatio(tree: Pane, splitId: string, ratio: number): Pane {
  const node = findPane(tree, splitId);
  if (!node || node.type !== "split") return tree;
  return replacePane(tree, splitId, { ...node, ratio: clampRatio(ratio) });
}

/**
 * Moves a terminal leaf onto another pane: "center" swaps the two; the other zones take the source
 * out and split the target with it, the source on the side the zone names.
 */
export function movePane(tree: Pane, sourceId: string, targetId: string, zone: DropZone): Pane {
  if (sourceId === targetId) return tree;
  const source = findPane(tree, sourceId);
  if (!source || source.type !== "terminal") return tree;
  if (zone === "center") {
    const target = findPane(tree, targetId);
    if (!target || target.type !== "terminal") return tree;
    const temp = `swap-${randomId()}`;
    let t = replacePane(tree, sourceId, newTerminalPane(temp));
    t = replacePane(t, targetId, newTerminalPane(sourceId));
    return replacePane(t, temp, newTerminalPane(targetId));
  }
  const rest = removePane(tree, sourceId);
  if (!rest) return tree;
  const target = findPane(rest, targetId);
  if (!target) return tree;
  const direction: SplitDirection = zone === "left" || zone === "right" ? "h" : "v";
  const sourceFirst = zone === "left" || zone === "top";
  const split = newSplitPane(direction, sourceFirst ? source : target, sourceFirst ? target : source);
  return replacePane(rest, targetId, split);
}

/** The ids of all terminal leaves, `first` before `second`. */
export function paneTerminalIds(tree: Pane | null | undefined): string[] {
  const out: string[] = [];
  const walk = (p: Pane) => {
    if (p.type === "terminal") out.push(p.id);
    else {
      walk(p.first);
      walk(p.second);
    }
  };
  if (tree) walk(tree);
  return out;
}

export const listTerminalIds = paneTerminalIds;

/**
 * The drop zone for a pointer at fractions x, y of the target's width and height; corners go to
 * the sides.
 */
export function dropZoneAt(x: number, y: number): DropZone {
  if (x < 0.25) return "left";
  if (x > 0.75) return "right";
  if (y < 0.25) return "top";
  if (y > 0.75) return "bottom";
  return "center";
}

/** Rows or columns of a new space's grid: rounded, within 1..5; anything not finite gives 1. */
export function clampGridSize(value: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 1;
  return Math.min(5, Math.max(1, Math.round(value)));
}

/** The store key of a space's layout. */
export function layoutStoreKey(spaceId: string): string {
  return "brivane-layout-" + spaceId;
}

/** The store key of a pane's title. */
export function titleStoreKey(spaceId: string, paneId: string): string {
  return "brivane-terminal-title-" + spaceId + "-" + paneId;
}
