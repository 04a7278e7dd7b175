// The tag of a file or folder typed into a terminal for the agents: "@" and the path relative to
// the space's folder; a folder's ends in "/".

import { pathRelativeToRoot } from "../panes/droppedText";

export function fileTag(root: string, path: string, isDir: boolean): string {
  const rel = pathRelativeToRoot(root, path);
  return "@" + rel + (isDir && !rel.endsWith("/") ? "/" : "");
}

/** A drag starts once the pointer is more than this many pixels from where the button went down. */
export const DRAG_THRESHOLD_PX = 5;

export function movedPastThreshold(fromX: number, fromY: number, x: number, y: number): boolean {
  return Math.hypot(x - fromX, y - fromY) > DRAG_THRESHOLD_PX;
}
