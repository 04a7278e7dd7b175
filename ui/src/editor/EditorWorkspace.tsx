// The Editor tool: the space's tree with its search on the left; on the right the open files as
// tabs, the code editor and a status line. Each tab keeps its own editor state (text, selection,
// undo history), so leaving a tab and coming back shows its unsaved edits. Saving never loses
// work silently: a failed save says so, and a file changed on disk since it was opened, or a tab
// with unsaved changes being closed, asks first.

import type { EditorState, StateEffect, Text } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import { XIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { mergeClassNames, useConfirm } from "../kit";
import { errorText, readFile, writeFile } from "../files/fileCommands";
import { lastPathPart } from "../files/fileTree";
import { oneLine } from "../files/useFolderTree";
import { addWindowListener } from "../panes/domListeners";
import { exposeEditorForAutomation } from "./automationHook";
import { createCursorStore, CursorStatus } from "./cursorPosition";
import { EditorFileTree } from "./EditorFileTree";
import { fileEditorState, sharedExtensions, textOf } from "./editorSetup";
import { languageNameFor } from "./languages";
import { withoutTab, withTab, withTabChange, type EditorTab } from "./tabs";

export interface EditorWorkspaceProps {
  /** Received and not used: the editor works on the folder alone. */
  spaceId?: string;
  workdir?: string;
}

export function EditorWorkspace({ workdir }: EditorWorkspaceProps) {
  if (!workdir)
    return <div className="flex h-full items-center justify-center p-4 text-xs text-muted-foreground">No working directory set for this workspace.</div>;
  return <EditorWithFolder workdir={workdir} />;
}

interface SaveFailure {
  path: string;
  text: string;
}

function EditorWithFolder({ workdir }: { workdir: string }) {
  const confirm = useConfirm();
  const [tabs, setTabs] = useState<readonly EditorTab[]>([]);
  const [activePath, setActivePath] = useState<string | null>(null);
  const cursor = useMemo(createCursorStore, []);
  const [saveFailure, setSaveFailure] = useState<SaveFailure | null>(null);

  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const activeRef = useRef(activePath);
  activeRef.current = activePath;

  // Per tab: its editor state and its place in the view while it is not shown, and the text as last
  // read or saved (as the editor's own document, which compares in time proportional to what changed).
  const states = useRef(new Map<string, EditorState>());
  const places = useRef(new Map<string, StateEffect<unknown>>());
  const savedDocs = useRef(new Map<string, Text>());
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const saveRef = useRef<() => void>(() => {});

  const onUpdate = useCallback((u: ViewUpdate) => {
    const path = activeRef.current;
    if (u.docChanged && path !== null) {
      const saved = savedDocs.current.get(path);
      const modified = saved === undefined || !u.state.doc.eq(saved);
      setTabs((t) => withTabChange(t, path, { modified }));
      setSaveFailure(null);
    }
    if (u.docChanged || u.selectionSet) cursor.follow(u.state);
  }, [cursor]);

  const shared = useMemo(() => sharedExtensions({ save: () => saveRef.current(), update: (u) => onUpdate(u) }), [onUpdate]);

  const stateOf = (path: string): EditorState | undefined =>
    view.current && activeRef.current === path ? view.current.state : states.current.get(path);

  // Shows the active tab's own state in the one editor view.
  useLayoutEffect(() => {
    const tab = tabs.find((t) => t.path === activePath);
    if (!tab || !host.current) return;
    const state = states.current.get(tab.path) ?? fileEditorState(tab.path, tab.content, shared);
    states.current.delete(tab.path);
    if (!view.current) view.current = new EditorView({ state, parent: host.current });
    else if (view.current.state !== state) {
      // The one view keeps its scroll across states: a tab shown again goes back to where it was
      // left, any other starts at its top.
      view.current.setState(state);
      view.current.dispatch({ effects: places.current.get(tab.path) ?? EditorView.scrollIntoView(0, { y: "start" }) });
    }
    places.current.delete(tab.path);
    view.current.focus();
    cursor.follow(state);
    const shown = tab.path;
    return () => {
      // Leaving the tab (another becomes active, or it closes): keep its state unless it closed.
      if (view.current && tabsRef.current.some((t) => t.path === shown)) {
        states.current.set(shown, view.current.state);
        places.current.set(shown, view.current.scrollSnapshot());
      }
    };
  }, [activePath, tabs.some((t) => t.path === activePath), shared]);

  useEffect(
    () => () => {
      view.current?.destroy();
      view.current = null;
    },
    [],
  );

  // The file asked for last: a slower read that ends later never takes its place.
  const wanted = useRef<string | null>(null);
  const open = useCallback(async (path: string) => {
    wanted.current = path;
    if (tabsRef.current.some((t) => t.path === path)) return setActivePath(path);
    // The shown tab stays until the new text is in: no empty editor in between (which would also
    // make the view measure itself anew when it shows again).
    const text = await readFile(path).catch(() => null);
    if (text !== null && !tabsRef.current.some((t) => t.path === path)) {
      const state = fileEditorState(path, text, shared);
      savedDocs.current.set(path, state.doc);
      states.current.set(path, state);
      setTabs((t) => withTab(t, path, text));
    }
    if (wanted.current === path) setActivePath(path);
  }, [shared]);

  const close = useCallback(
    async (path: string) => {
      const tab = tabsRef.current.find((t) => t.path === path);
      if (!tab) return;
      if (tab.modified) {
        const discard = await confirm({
          title: "Discard changes",
          description: `${lastPathPart(path)} has unsaved changes.`,
          confirmLabel: "Discard",
          destructive: true,
        });
        if (!discard) return;
      }
      const next = withoutTab(tabsRef.current, path, activeRef.current);
      tabsRef.current = next.tabs;
      states.current.delete(path);
      places.current.delete(path);
      savedDocs.current.delete(path);
      setTabs(next.tabs);
      setActivePath(next.activePath);
      setSaveFailure((f) => (f?.path === path ? null : f));
    },
    [confirm],
  );

  const saving = useRef(false);
  saveRef.current = () => {
    if (saving.current) return;
    saving.current = true;
    void save().finally(() => (saving.current = false));
  };
  const save = async () => {
    const path = activeRef.current;
    const tab = tabsRef.current.find((t) => t.path === path);
    const state = path !== null ? stateOf(path) : undefined;
    if (!tab || !path || !state) return;
    const text = textOf(state);
    // Agents edit the same files from the terminals: never overwrite their work unasked.
    const onDisk = await readFile(path).catch(() => null);
    const current = tabsRef.current.find((t) => t.path === path);
    if (!current) return;
    if (onDisk !== null && onDisk !== current.content) {
      const overwrite = await confirm({
        title: "File changed on disk",
        description: `${lastPathPart(path)} was changed by another program since it was opened. Overwrite it?`,
        confirmLabel: "Overwrite",
        destructive: true,
      });
      if (!overwrite) return;
    }
    try {
      await writeFile(path, text);
    } catch (e) {
      setSaveFailure({ path, text: errorText(e) });
      return;
    }
    setSaveFailure(null);
    savedDocs.current.set(path, state.doc);
    const now = stateOf(path);
    setTabs((t) => withTabChange(t, path, { content: text, modified: now ? !now.doc.eq(state.doc) : false }));
  };

  // Mod-s also while the focus is elsewhere in the shown tool, or nowhere (the editor itself
  // handles it first); never while it is in a terminal or another tool.
  const root = useRef<HTMLDivElement>(null);
  useEffect(
    () =>
      addWindowListener("keydown", (event) => {
        const e = event as KeyboardEvent;
        if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== "s") return;
        const el = root.current;
        const target = e.target instanceof Node ? e.target : null;
        const inTool = el !== null && target !== null && (el.contains(target) || target === document.body);
        // Spaces not on screen stay mounted, hidden: their editors keep out.
        if (!inTool || el.getClientRects().length === 0 || el.closest('[aria-hidden="true"]')) return;
        e.preventDefault();
        saveRef.current();
      }),
    [],
  );

  useEffect(() => exposeEditorForAutomation(() => view.current, shared), [shared]);

  const activeTab = tabs.find((t) => t.path === activePath) ?? null;
  const failure = saveFailure && saveFailure.path === activePath ? saveFailure.text : null;

  return (
    <div ref={root} data-slot="editor-workspace" className="flex h-full min-h-0 bg-[#0d0d0f]">
      <EditorFileTree workdir={workdir} activePath={activePath} onOpen={open} />
      <div className="flex min-w-0 flex-1 flex-col">
        <div role="tablist" className="flex h-8 shrink-0 items-stretch overflow-x-auto border-b border-border" data-slot="editor-tabs">
          {tabs.length === 0 && <div className="flex items-center px-3 text-xs text-muted-foreground">Click a file to open it</div>}
          {tabs.map((tab) => (
            <div
              key={tab.path}
              role="tab"
              aria-selected={tab.path === activePath}
              title={tab.path}
              data-path={tab.path}
              className={mergeClassNames(
                "group flex shrink-0 cursor-pointer items-center gap-1.5 border-r border-border px-2 text-xs",
                tab.path === activePath ? "bg-accent text-foreground" : "text-muted-foreground hover:text-foreground",
              )}
              onClick={() => setActivePath(tab.path)}
            >
              <span className="max-w-[140px] truncate whitespace-pre">{oneLine(lastPathPart(tab.path))}</span>
              {tab.modified && <span data-slot="modified-dot" aria-label="modified" className="size-1.5 shrink-0 rounded-full bg-[#22c55e]" />}
              <button
                type="button"
                title="Close"
                aria-label={`Close ${lastPathPart(tab.path)}`}
                className="rounded p-0.5 opacity-0 group-hover:opacity-100 hover:bg-background focus:opacity-100"
                onClick={(e) => {
                  e.stopPropagation();
                  void close(tab.path);
                }}
              >
                <XIcon className="size-3" />
              </button>
            </div>
          ))}
        </div>
        <div className="relative min-h-0 flex-1">
          <div ref={host} data-slot="code-editor" className={mergeClassNames("absolute inset-0", !activeTab && "hidden")} />
          {!activeTab && <div className="flex h-full items-center justify-center text-xs text-muted-foreground">Select a file from the tree</div>}
        </div>
        <div data-slot="editor-status" className="flex h-6 shrink-0 items-center gap-3 border-t border-border px-3 text-[11px] text-muted-foreground">
          <CursorStatus store={cursor} />
          {activeTab && <span className="shrink-0 whitespace-nowrap">{languageNameFor(activeTab.path)}</span>}
          {failure !== null ? (
            <span className="min-w-0 truncate text-destructive" title={`Save failed: ${failure}`}>
              Save failed: {failure}
            </span>
          ) : (
            activeTab?.modified && <span className="min-w-0 truncate text-[#22c55e]">unsaved — Ctrl+S to save</span>
          )}
        </div>
      </div>
    </div>
  );
}
