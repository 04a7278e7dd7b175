// The tree of a folder as both file views keep it: entries per folder, loaded lazily, and the flat
// list of rows on screen (so that only the rows in sight are drawn).

import type { FileEntry } from "./fileCommands";

/** What one folder row knows: open, its children once loaded, loading. */
export interface FolderState {
  open: boolean;
  children?: FileEntry[];
  loading: boolean;
}

export type FolderStates = ReadonlyMap<string, FolderState>;

export type TreeRow =
  | { kind: "entry"; entry: FileEntry; depth: number; folder?: FolderState }
  | { kind: "empty"; depth: number; key: string };

/** The rows on screen: every entry, and below each open folder its children or "empty". */
export function visibleRows(entries: readonly FileEntry[], folders: FolderStates, depth = 0, out: TreeRow[] = []): TreeRow[] {
  for (const entry of entries) {
    const folder = entry.is_dir ? folders.get(entry.path) : undefined;
    out.push({ kind: "entry", entry, depth, folder });
    if (folder?.open && folder.children) {
      if (folder.children.length === 0) out.push({ kind: "empty", depth: depth + 1, key: entry.path + "\u0000empty" });
      else visibleRows(folder.children, folders, depth + 1, out);
    }
  }
  return out;
}

/** The folder's state changed by `change`, in a new map. */
export function withFolder(folders: FolderStates, path: string, change: Partial<FolderState>): Map<string, FolderState> {
  const next = new Map(folders);
  next.set(path, { open: false, loading: false, ...folders.get(path), ...change });
  return next;
}

/** The first and last row index to draw for a scroll position, with a few rows of margin. */
export function windowOf(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan = 8) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return { first, last };
}

/** The last part of a path, trailing separators ignored ("/work/app/" gives "app"). */
export function lastPathPart(path: string): string {
  return path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() || path;
}
