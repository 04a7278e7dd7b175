// The workspace view's small rules about panes: which pane a new terminal splits, which
// terminals to end after a layout change, the maximize shortcut.

/** The pane a new terminal splits: the active pane, else the last one; null with no panes. */
export function newTerminalTarget(activeId: string | null, terminalIds: readonly string[]): string | null {
  if (activeId && terminalIds.includes(activeId)) return activeId;
  return terminalIds.length > 0 ? terminalIds[terminalIds.length - 1] : null;
}

/** The remembered terminal ids that are no longer in the layout. */
export function goneTerminalIds(remembered: Iterable<string>, current: readonly string[]): string[] {
  const now = new Set(current);
  return [...remembered].filter((id) => !now.has(id));
}

/** An id kept only while the layout still has that pane. */
export function keepIfPresent(id: string | null, terminalIds: readonly string[]): string | null {
  return id !== null && terminalIds.includes(id) ? id : null;
}

export interface KeyPress {
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  code: string;
}

/** Ctrl or Meta with Shift, without Alt, on the main Enter key (not the keypad's). */
export function isMaximizeShortcut(e: KeyPress): boolean {
  return (e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.code === "Enter";
}

/** The maximized pane after the shortcut: restore when one is maximized, else the active pane. */
export function toggleMaximized(maximizedId: string | null, activeId: string | null): string | null {
  return maximizedId !== null ? null : activeId;
}

