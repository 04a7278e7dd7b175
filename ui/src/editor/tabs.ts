// The editor's open files: in the order opened, each with its text as last read or saved and
// whether the editor's text differs from it.

export interface EditorTab {
  path: string;
  /** The text as last read or saved. */
  content: string;
  modified: boolean;
}

/** The tabs with a new one at the end, unless a tab for that path is already open. */
export function withTab(tabs: readonly EditorTab[], path: string, content: string): readonly EditorTab[] {
  return tabs.some((t) => t.path === path) ? tabs : [...tabs, { path, content, modified: false }];
}

/** The tabs without `path`; when it was active, the last tab left becomes active (or none). */
export function withoutTab(
  tabs: readonly EditorTab[],
  path: string,
  activePath: string | null,
): { tabs: readonly EditorTab[]; activePath: string | null } {
  const rest = tabs.filter((t) => t.path !== path);
  const active = activePath === path ? (rest.at(-1)?.path ?? null) : activePath;
  return { tabs: rest, activePath: active };
}

/** The tabs with one tab's fields changed (the same array when nothing changes). */
export function withTabChange(tabs: readonly EditorTab[], path: string, change: Partial<EditorTab>): readonly EditorTab[] {
  let changed = false;
  const next = tabs.map((t) => {
    if (t.path !== path) return t;
    const updated = { ...t, ...change };
    if (updated.content !== t.content || updated.modified !== t.modified) changed = true;
    return updated;
  });
  return changed ? next : tabs;
}
