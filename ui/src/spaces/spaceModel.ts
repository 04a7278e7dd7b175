// What a space is, and the pure rules shared by every view of spaces: the palette and colour
// rule, the grid layout of a new space, the pairing of startup commands with its terminals, and
// how an edit patches a record.

import { clampGridSize, createSplitPane, createTerminalPane, listTerminalIds, type Pane, type SplitDirection } from "../panes/paneTree";

export const SPACES_KEY = "brivane-spaces";
export const ACTIVE_SPACE_KEY = "brivane-active-space";
/** Where an unreadable spaces list is kept before the list is stored again. */
export const SPACES_BACKUP_KEY = "brivane-spaces-unreadable";

export interface Space {
  id: string;
  name: string;
  hue: number;
  pinned: boolean;
  defaultUrl?: string;
  workdir?: string;
  iconDataUrl?: string;
}

export interface TerminalGrid {
  rows: number;
  cols: number;
}

export interface NewSpaceInput {
  name: string;
  hue: number;
  terminalGrid: TerminalGrid;
  defaultUrl?: string;
  workdir?: string;
  iconDataUrl?: string;
  /** One per pane slot, row by row, left to right; "" for a slot without a command. */
  startupCommands?: string[];
}

export type CreateSpaceResult = { ok: true } | { ok: false; reason: "error"; message: string };

export interface SpacePatch {
  name?: string;
  hue?: number;
  defaultUrl?: string;
  workdir?: string;
  /** null removes the icon. */
  iconDataUrl?: string | null;
}

export interface PaletteEntry {
  hue: number;
  label: string;
}

export const spacePalette: readonly PaletteEntry[] = [
  { hue: 145, label: "Green" },
  { hue: 220, label: "Blue" },
  { hue: 258, label: "Purple" },
  { hue: 195, label: "Cyan" },
  { hue: 30, label: "Orange" },
  { hue: 340, label: "Pink" },
  { hue: 60, label: "Yellow" },
  { hue: 0, label: "Red" },
];

export const DEFAULT_HUE = spacePalette[0].hue;

/** The colour of a space: OKLCH with lightness 0.55, chroma 0.18 and the hue in degrees. */
export function spaceColor(hue: number): string {
  return `oklch(0.55 0.18 ${hue})`;
}

/** The letter a badge shows without an icon. */
export function spaceInitial(name: string): string {
  const first = Array.from(name)[0] ?? "";
  return first.toUpperCase();
}

export const layoutKey = (spaceId: string) => "brivane-layout-" + spaceId;
export const browserKey = (spaceId: string) => "brivane-browser-" + spaceId;
export const launcherAppsKey = (spaceId: string) => "brivane-launcher-apps-" + spaceId;
export const startupAgentsKey = (spaceId: string) => "brivane-startup-agents-" + spaceId;

/** The per-space store keys removed with a space. */
export function spaceStoreKeys(spaceId: string): string[] {
  return [layoutKey(spaceId), browserKey(spaceId), launcherAppsKey(spaceId), startupAgentsKey(spaceId)];
}

function chain(items: Pane[], direction: SplitDirection): Pane {
  if (items.length === 1) return items[0];
  const split = createSplitPane(direction, items[0], chain(items.slice(1), direction));
  return { ...split, ratio: 1 / items.length };
}

/** A new layout of rows x cols terminals, each pane of a row as wide as the others. */
export function buildGridLayout(grid: TerminalGrid): Pane {
  const rows = clampGridSize(grid.rows);
  const cols = clampGridSize(grid.cols);
  const rowPanes: Pane[] = [];
  for (let r = 0; r < rows; r++) {
    const leaves: Pane[] = [];
    for (let c = 0; c < cols; c++) leaves.push(createTerminalPane());
    rowPanes.push(chain(leaves, "h"));
  }
  return chain(rowPanes, "v");
}

/**
 * The startup agents of a new layout: the k-th terminal (row by row) gets the k-th command;
 * commands beyond the number of terminals are ignored. Null when no command is set at all.
 */
export function pairStartupCommands(layout: Pane, commands: readonly string[] | undefined): Record<string, string> | null {
  if (!commands || !commands.some((c) => c.trim() !== "")) return null;
  const ids = listTerminalIds(layout);
  const map: Record<string, string> = {};
  ids.forEach((id, k) => {
    map[id] = commands[k] ?? "";
  });
  return map;
}

/** The record of a new space, keys in their stored order. */
export function newSpaceRecord(id: string, input: NewSpaceInput): Space {
  const space: Space = { id, name: input.name.trim(), hue: input.hue, pinned: true };
  if (input.defaultUrl !== undefined) space.defaultUrl = input.defaultUrl;
  if (input.workdir !== undefined) space.workdir = input.workdir;
  if (input.iconDataUrl !== undefined) space.iconDataUrl = input.iconDataUrl;
  return space;
}

/**
 * The space after an edit, or the same object when the patch changes nothing. A patch whose name
 * is blank is dropped whole; an empty folder or URL and a null icon remove the field.
 */
export function applySpacePatch(space: Space, patch: SpacePatch): Space {
  if (patch.name !== undefined && patch.name.trim() === "") return space;
  const next: Space = { ...space };
  if (patch.name !== undefined) next.name = patch.name.trim();
  if (patch.hue !== undefined) next.hue = patch.hue;
  if (patch.defaultUrl !== undefined) {
    if (patch.defaultUrl === "") delete next.defaultUrl;
    else next.defaultUrl = patch.defaultUrl;
  }
  if (patch.workdir !== undefined) {
    if (patch.workdir === "") delete next.workdir;
    else next.workdir = patch.workdir;
  }
  if (patch.iconDataUrl !== undefined) {
    if (patch.iconDataUrl === null) delete next.iconDataUrl;
    else next.iconDataUrl = patch.iconDataUrl;
  }
  return next;
}

function isSpace(value: unknown): value is Space {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === "string" && typeof v.name === "string" && typeof v.hue === "number" && typeof v.pinned === "boolean";
}

/** Optional fields that another writer stored as null count as absent. */
function dropNullFields(space: Space): Space {
  const out = { ...space } as Record<string, unknown>;
  for (const k of ["defaultUrl", "workdir", "iconDataUrl"]) if (out[k] === null) delete out[k];
  return out as unknown as Space;
}

/**
 * Reads the stored list. `intact` is false when there was a value that is not a list of spaces:
 * it is then read as an empty list (or its readable entries) and must be kept before the next
 * store of the list replaces it.
 */
export function parseStoredSpaces(value: unknown): { spaces: Space[]; intact: boolean } {
  if (value === null || value === undefined) return { spaces: [], intact: true };
  if (!Array.isArray(value)) return { spaces: [], intact: false };
  const spaces = value.filter(isSpace).map(dropNullFields);
  return { spaces, intact: spaces.length === value.length };
}
