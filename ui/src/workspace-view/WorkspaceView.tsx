// The screen of one space: a toolbar, the space's terminal pane grid and the tool sidebar. The
// view owns its panes' interaction state (active, dragged, maximized), the sidebar's state, and two
// background duties: keeping the space's code index fresh and ending the terminals of panes that
// leave the layout.

import { ChevronDownIcon, ChevronLeftIcon, ChevronRightIcon, DoorOpenIcon, PanelRightIcon, SettingsIcon, SquareTerminalIcon } from "lucide-react";
import { Fragment, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AgentIcon } from "../agents/AgentIcon";
import { AgentLaunchCatalogue, type AgentLaunchEntry } from "../agents/catalogue";
import { DictationOverlay } from "../dictation/DictationOverlay";
import { MicrophoneButton } from "../dictation/MicrophoneButton";
import { SttHistoryPopover } from "../dictation/SttHistoryPopover";
import { useDictation } from "../dictation/useDictation";
import { setPendingPaneCommand } from "../agents/pendingCommands";
import { Button, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger, mergeClassNames } from "../kit";
import { addDocumentListener, addWindowListener } from "../panes/domListeners";
import { PaneGrid } from "../panes/PaneGrid";
import { dropZoneAt, listTerminalIds, randomId, type DropZone } from "../panes/paneTree";
import { usePaneLayout } from "../panes/usePaneLayout";
import { invoke } from "../platform";
import { readStore, writeStore } from "../store";
import { TerminalRegistry } from "../terminal/registry";
import { copyText, typeIntoTerminal } from "./deliverText";
import { filesPanelComponent } from "./filesPanelSlot";
import { fileMention, taskMention, terminalSafeText, type MentionedTask } from "./mentionText";
import { goneTerminalIds, isMaximizeShortcut, keepIfPresent, newTerminalTarget, toggleMaximized } from "./paneRules";
import {
  SIDEBAR_OPEN_KEY,
  SIDEBAR_TOOL_KEY,
  SIDEBAR_WIDTH_KEY,
  clampSidebarWidth,
  readSidebarOpen,
  readSidebarTool,
  readSidebarWidth,
  resizeWidth,
  toolPanelInset,
  type ToolId,
} from "./sidebarSettings";
import { sidebarTools } from "./sidebarTools";
import { ToolSidebar } from "./ToolSidebar";
import "./workspaceView.css";

/** How often the code index of the shown space is asked to catch up. */
export const INDEX_INTERVAL_MS = 15_000;

export interface WorkspaceViewProps {
  spaceId: string;
  defaultUrl?: string;
  workdir?: string;
  isActive?: boolean;
  isOverlayOpen?: boolean;
  onToolPanelInsetChange?: (inset: number) => void;
  onOpenSettings?: () => void;
  onLogout?: () => void;
  logoutPending?: boolean;
}

interface DropTarget {
  targetId: string;
  zone: DropZone;
}

const windowWidth = () => (typeof window === "undefined" ? undefined : window.innerWidth);

/** Holds the page's cursor and text selection while a drag or a resize lasts. */
function holdCursor(cursor: string): () => void {
  const style = document.body.style;
  const before = { cursor: style.cursor, userSelect: style.userSelect };
  style.cursor = cursor;
  style.userSelect = "none";
  return () => {
    style.cursor = before.cursor;
    style.userSelect = before.userSelect;
  };
}

export function WorkspaceView({
  spaceId,
  defaultUrl,
  workdir: workdirInput,
  isActive = true,
  isOverlayOpen = false,
  onToolPanelInsetChange,
  onOpenSettings,
  onLogout,
  logoutPending = false,
}: WorkspaceViewProps) {
  const workdir = workdirInput ? workdirInput : undefined;
  const layout = usePaneLayout(spaceId);
  const terminalIds = useMemo(() => listTerminalIds(layout.root), [layout.root]);

  const [activeId, setActiveId] = useState<string | null>(() => terminalIds[0] ?? null);
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<DropTarget | null>(null);
  const [maximizedId, setMaximizedId] = useState<string | null>(null);
  const [filesShown, setFilesShown] = useState(false);
  const FilesPanel = filesPanelComponent();

  const [sidebarOpen, setSidebarOpen] = useState(() => readSidebarOpen(readStore(SIDEBAR_OPEN_KEY)));
  const [activeTool, setActiveTool] = useState<ToolId>(() => readSidebarTool(readStore(SIDEBAR_TOOL_KEY)));
  const [sidebarWidth, setSidebarWidth] = useState(() => readSidebarWidth(readStore(SIDEBAR_WIDTH_KEY), windowWidth()));
  const [mountedTools, setMountedTools] = useState<ReadonlySet<ToolId>>(() => new Set(sidebarOpen ? [activeTool] : []));
  const [resizing, setResizing] = useState(false);

  // A tool opened once stays mounted for the life of the view.
  if (sidebarOpen && !mountedTools.has(activeTool)) setMountedTools(new Set([...mountedTools, activeTool]));

  const activeIdRef = useRef(activeId);
  activeIdRef.current = activeId;
  const dictation = useDictation(activeId, isActive);

  // Sidebar settings are shared by every space: written at mount and on every change.
  useEffect(() => writeStore(SIDEBAR_OPEN_KEY, sidebarOpen), [sidebarOpen]);
  useEffect(() => writeStore(SIDEBAR_TOOL_KEY, activeTool), [activeTool]);
  useEffect(() => writeStore(SIDEBAR_WIDTH_KEY, sidebarWidth), [sidebarWidth]);

  // Panes that leave the layout lose their terminals; active and maximized panes follow the layout.
  const remembered = useRef<ReadonlySet<string>>(new Set());
  useEffect(() => {
    for (const id of goneTerminalIds(remembered.current, terminalIds)) TerminalRegistry.destroy(id);
    remembered.current = new Set(terminalIds);
    setActiveId((id) => keepIfPresent(id, terminalIds));
    setMaximizedId((id) => keepIfPresent(id, terminalIds));
  }, [terminalIds]);

  // The code index of the shown space is kept fresh.
  useEffect(() => {
    if (!isActive || !workdir) return;
    const ensure = () => void invoke("memory_ensure_index", { spaceId, workdir }).catch(() => {});
    ensure();
    const timer = setInterval(ensure, INDEX_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [isActive, spaceId, workdir]);

  // The window's width bounds the sidebar's.
  useEffect(
    () => addWindowListener("resize", () => setSidebarWidth((w) => clampSidebarWidth(w, window.innerWidth))),
    [],
  );

  // Dragging the sidebar's handle.
  useEffect(() => {
    if (!resizing) return;
    const release = holdCursor("col-resize");
    const offMove = addDocumentListener("mousemove", (e) => setSidebarWidth(resizeWidth(window.innerWidth, e.clientX)));
    const offUp = addDocumentListener("mouseup", () => setResizing(false));
    return () => {
      offMove();
      offUp();
      release();
    };
  }, [resizing]);

  // Dragging a pane by its header onto another pane.
  const dropTargetRef = useRef<DropTarget | null>(null);
  useEffect(() => {
    if (!draggingId) return;
    const release = holdCursor("grabbing");
    const setTarget = (t: DropTarget | null) => {
      dropTargetRef.current = t;
      setDropTarget(t);
    };
    const offMove = addDocumentListener("mousemove", (e) => {
      const hit = document.elementFromPoint(e.clientX, e.clientY);
      const el = hit instanceof Element ? hit.closest<HTMLElement>("[data-pane-id]") : null;
      const id = el?.dataset.paneId;
      if (!el || !id || id === draggingId) return setTarget(null);
      const r = el.getBoundingClientRect();
      const x = r.width > 0 ? (e.clientX - r.left) / r.width : 0.5;
      const y = r.height > 0 ? (e.clientY - r.top) / r.height : 0.5;
      setTarget({ targetId: id, zone: dropZoneAt(x, y) });
    });
    const offUp = addDocumentListener("mouseup", () => {
      const t = dropTargetRef.current;
      if (t) layout.move(draggingId, t.targetId, t.zone);
      setTarget(null);
      setDraggingId(null);
    });
    return () => {
      offMove();
      offUp();
      release();
    };
  }, [draggingId, layout.move]);

  // Ctrl+Shift+Enter maximizes the active pane or restores the grid; the terminal never sees it.
  useEffect(() => {
    if (!isActive) return;
    return addWindowListener(
      "keydown",
      (e) => {
        if (!isMaximizeShortcut(e)) return;
        e.preventDefault();
        e.stopPropagation();
        setMaximizedId((m) => toggleMaximized(m, activeIdRef.current));
      },
      { capture: true },
    );
  }, [isActive]);

  // Floating panels keep clear of the open sidebar.
  const insetReport = useRef(onToolPanelInsetChange);
  insetReport.current = onToolPanelInsetChange;
  useEffect(() => {
    if (isActive) insetReport.current?.(toolPanelInset(sidebarOpen, sidebarWidth));
  }, [isActive, sidebarOpen, sidebarWidth]);

  const newTerminal = (entry: AgentLaunchEntry) => {
    const target = newTerminalTarget(activeIdRef.current, terminalIds);
    if (!target) return;
    const id = randomId();
    if (entry.command) setPendingPaneCommand(id, entry.command);
    layout.split(target, "h", id);
    setActiveId(id);
  };

  /** Types a mention into the active terminal, or copies it when no pane is active. */
  const mention = useCallback((text: string) => {
    const target = activeIdRef.current;
    if (target) void typeIntoTerminal(target, text).catch(() => {});
    else void copyText(terminalSafeText(text)).catch(() => {});
  }, []);
  const onMentionTask = useCallback((task: MentionedTask) => mention(taskMention(task)), [mention]);
  const onFileSelect = useCallback((relativePath: string) => mention(fileMention(relativePath)), [mention]);

  const toolContext = useMemo(
    () => ({ spaceId, defaultUrl, workdir, isOverlayOpen, onMentionTask }),
    [spaceId, defaultUrl, workdir, isOverlayOpen, onMentionTask],
  );

  return (
    <div data-slot="workspace-view" data-space-id={spaceId} className="flex h-full w-full min-w-0 flex-col">
      <div className="workspace-toolbar flex h-9 shrink-0 items-center gap-2 border-b border-sidebar-border bg-sidebar px-3">
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <button
              type="button"
              title="New terminal or agent"
              aria-label="New terminal or agent"
              className="flex h-7 items-center gap-1.5 rounded-md px-2 text-xs font-medium text-[#22c55e] hover:bg-[#22c55e]/10"
            >
              <SquareTerminalIcon className="size-4" />
              <span className="workspace-action-label">New terminal</span>
              <ChevronDownIcon className="size-3" />
            </button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="start" className="min-w-44">
            {AgentLaunchCatalogue.map((entry, i) => (
              <Fragment key={entry.id}>
                <DropdownMenuItem onSelect={() => newTerminal(entry)}>
                  <AgentIcon id={entry.id} className="size-4" />
                  {entry.label}
                </DropdownMenuItem>
                {i === 0 && <DropdownMenuSeparator />}
              </Fragment>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
        <SttHistoryPopover history={dictation.history} onClear={dictation.clearHistory} onInsert={dictation.insertFromHistory} />
        <div className="ml-auto flex items-center gap-1 border-l border-sidebar-border pl-2">
          <MicrophoneButton phase={dictation.phase} onStart={dictation.start} onStop={dictation.stop} />
          {onOpenSettings && (
            <Button variant="ghost" size="icon" className="size-7" title="Settings" aria-label="Settings" onClick={onOpenSettings}>
              <SettingsIcon />
            </Button>
          )}
          {onLogout && (
            <Button
              variant="ghost"
              size="icon"
              className="size-7"
              title={logoutPending ? "Signing out…" : "Sign out"}
              aria-label="Sign out"
              disabled={logoutPending}
              onClick={onLogout}
            >
              <DoorOpenIcon />
            </Button>
          )}
          {FilesPanel && (
            <button
              type="button"
              title={filesShown ? "Hide files" : "Show files"}
              aria-label={filesShown ? "Hide files" : "Show files"}
              aria-pressed={filesShown}
              onClick={() => setFilesShown((v) => !v)}
              className={mergeClassNames(
                "flex h-7 items-center gap-1.5 rounded-md px-2 text-xs text-muted-foreground hover:bg-accent hover:text-foreground",
                filesShown && "bg-accent text-foreground",
              )}
            >
              <PanelRightIcon className="size-4" />
              <span className="workspace-action-label">Files</span>
            </button>
          )}
        </div>
      </div>

      <div className="relative flex min-h-0 flex-1">
        <div className="min-h-0 min-w-0 flex-1">
          <PaneGrid
            pane={layout.root}
            spaceId={spaceId}
            activeId={activeId}
            draggingId={draggingId}
            dragOver={dropTarget}
            maximizedId={maximizedId}
            workdir={workdir}
            onActivate={setActiveId}
            onSplit={layout.split}
            onClose={layout.remove}
            onRatio={layout.updateRatio}
            onDragStart={setDraggingId}
            onMaximize={setMaximizedId}
          />
        </div>
        {FilesPanel && filesShown && (
          <div data-slot="files-panel" className="h-full w-56 shrink-0 overflow-auto border-l border-sidebar-border bg-sidebar">
            {workdir ? (
              <Suspense fallback={null}>
                <FilesPanel rootPath={workdir} onFileSelect={onFileSelect} />
              </Suspense>
            ) : (
              <div className="p-3 text-xs text-muted-foreground">No working directory set for this workspace.</div>
            )}
          </div>
        )}
        <ToolSidebar
          tools={sidebarTools}
          open={sidebarOpen}
          width={sidebarWidth}
          activeTool={activeTool}
          mountedTools={mountedTools}
          resizing={resizing}
          onSelectTool={setActiveTool}
          onResizeStart={() => setResizing(true)}
          context={toolContext}
          isActive={isActive}
        />
        <button
          type="button"
          title={sidebarOpen ? "Hide panel" : "Show panel"}
          aria-label={sidebarOpen ? "Hide panel" : "Show panel"}
          onClick={() => setSidebarOpen((o) => !o)}
          className={mergeClassNames(
            "absolute top-1/2 z-30 flex size-7 -translate-y-1/2 items-center justify-center rounded-full border border-border bg-card text-muted-foreground shadow-md transition-[right] duration-150 hover:text-foreground",
          )}
          style={{ right: sidebarOpen ? sidebarWidth + 6 : 6 }}
        >
          {sidebarOpen ? <ChevronRightIcon className="size-4" /> : <ChevronLeftIcon className="size-4" />}
        </button>
        <DictationOverlay
          phase={dictation.phase}
          level={dictation.level}
          banner={dictation.banner}
          onStop={dictation.stop}
          onDismiss={dictation.dismissBanner}
        />
      </div>
    </div>
  );
}
