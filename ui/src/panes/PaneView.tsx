// One terminal pane: header (title, agent mark, resume menu, split, maximise, close) and the body
// that holds the pane's terminal.

import { Columns2, Maximize2, Minimize2, Rows2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { listen, invoke } from "../platform";
import { readStore, removeStore } from "../store";
import { useIsPaneActive, useReportActivity } from "../activity";
import { mergeClassNames } from "../kit";
import { ResumeSessionMenu } from "../agents/ResumeSessionMenu";
import { takePendingPaneCommand } from "../agents/pendingCommands";
import { exposeTerminalsForAutomation } from "../terminal/automationHook";
import { createTerminalInstance, terminalParking } from "../terminal/engine";
import { TerminalRegistry } from "../terminal/registry";
import { terminalTheme } from "../terminal/theme";
import { addDocumentListener } from "./domListeners";
import { droppedText } from "./droppedText";
import { titleStoreKey, type DropZone, type SplitDirection, type TerminalPane } from "./paneTree";
import { endTextDrag, paneIdOf, textDragPaneId, textDragPayload, useTextDragOver } from "./textDrag";
import { AI_CONTROL_EVENT, applyTerminalTitleEvent, asAiControlEvent, storePaneTitle } from "../ai-control/aiControlEvents";

export const TERMINAL_THEME = "bvforge";

exposeTerminalsForAutomation();

export interface PaneViewProps {
  pane: TerminalPane;
  spaceId: string;
  isActive: boolean;
  isDragging: boolean;
  dropZone: DropZone | null;
  maximizedId: string | null;
  workdir?: string | null;
  onActivate: (id: string) => void;
  onSplit: (id: string, direction: SplitDirection) => void;
  onClose: (id: string) => void;
  onDragStart: (id: string) => void;
  onMaximize: (id: string | null) => void;
}

/** The startup agent recorded for a pane of a space, if any. */
export function startupAgentFor(spaceId: string, paneId: string): string | undefined {
  const map = readStore<Record<string, unknown>>("brivane-startup-agents-" + spaceId);
  const cmd = map && typeof map === "object" ? map[paneId] : undefined;
  return typeof cmd === "string" && cmd.trim() ? cmd : undefined;
}

function readTitle(spaceId: string, paneId: string): string {
  const t = readStore(titleStoreKey(spaceId, paneId));
  return typeof t === "string" ? t.trim() : "";
}

/** Focuses the pane's terminal and types the text into its session, unless it is empty. */
function typeIntoPane(paneId: string, text: string): void {
  if (!text) return;
  TerminalRegistry.get(paneId)?.term.focus();
  invoke("write_pty", { id: paneId, data: text }).catch(() => {});
}

const ZONE_CLASS: Record<DropZone, string> = {
  left: "left-0 top-0 h-full w-1/4",
  right: "right-0 top-0 h-full w-1/4",
  top: "left-0 top-0 h-1/4 w-full",
  bottom: "bottom-0 left-0 h-1/4 w-full",
  center: "inset-0",
};

export function PaneView(props: PaneViewProps) {
  const { pane, spaceId, isActive, isDragging, dropZone, maximizedId, workdir } = props;
  const paneId = pane.id;
  const bodyRef = useRef<HTMLDivElement>(null);
  const report = useReportActivity();
  const running = useIsPaneActive(spaceId, paneId);
  const textDragOver = useTextDragOver(paneId);
  const [title, setTitle] = useState(() => readTitle(spaceId, paneId));
  const [editing, setEditing] = useState(false);
  const workdirRef = useRef(workdir);
  workdirRef.current = workdir;

  // The terminal: taken from the registry or created, then placed in the body and kept fitted.
  useEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    let inst = TerminalRegistry.get(paneId);
    if (!inst) {
      inst = createTerminalInstance({
        paneId,
        spaceId,
        workdir: workdirRef.current,
        theme: TERMINAL_THEME,
        report,
        initialCommand: takePendingPaneCommand(paneId) ?? startupAgentFor(spaceId, paneId),
      });
      TerminalRegistry.set(paneId, inst);
    }
    const instance = inst;
    instance.activityBinding.spaceId = spaceId;
    instance.activityBinding.report = report;
    instance.term.options.theme = terminalTheme(TERMINAL_THEME);
    body.appendChild(instance.xtermContainer);

    let frame = 0;
    const fit = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (body.clientWidth === 0 || body.clientHeight === 0) return;
        if (instance.xtermContainer.parentElement !== body) return;
        try {
          instance.fitAddon.fit();
        } catch {
          return;
        }
        invoke("resize_pty", { id: paneId, rows: instance.term.rows, cols: instance.term.cols }).catch(() => {});
      });
    };
    fit();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(fit) : null;
    observer?.observe(body);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      if (instance.xtermContainer.parentElement === body && TerminalRegistry.get(paneId) === instance) {
        terminalParking().appendChild(instance.xtermContainer);
      }
    };
  }, [paneId, spaceId, report]);

  // Drops: dragged data over this pane, and text drags released over it.
  useEffect(() => {
    const overThis = (e: Event) => paneIdOf(e.target) === paneId;
    const offOver = addDocumentListener(
      "dragover",
      (e) => {
        if (!overThis(e)) return;
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
      },
      { capture: true },
    );
    const offDrop = addDocumentListener(
      "drop",
      (e) => {
        if (!overThis(e)) return;
        e.preventDefault();
        e.stopPropagation();
        const dt = e.dataTransfer;
        typeIntoPane(paneId, droppedText(dt?.getData("text/uri-list"), dt?.getData("text/plain")));
      },
      { capture: true },
    );
    const offUp = addDocumentListener(
      "mouseup",
      (e) => {
        const payload = textDragPayload();
        if (payload === null || textDragPaneId() !== paneId) return;
        e.stopPropagation();
        endTextDrag();
        typeIntoPane(paneId, payload);
      },
      { capture: true },
    );
    return () => {
      offOver();
      offDrop();
      offUp();
    };
  }, [paneId]);

  // Titles set by agents.
  useEffect(() => {
    setTitle(readTitle(spaceId, paneId));
    return listen<unknown>(AI_CONTROL_EVENT, (payload) => {
      const event = asAiControlEvent(payload);
      if (!event || event.area !== "terminalTitle" || event.spaceId !== spaceId || event.paneId !== paneId) return;
      const next = applyTerminalTitleEvent(event);
      if (next !== null) setTitle(next);
    });
  }, [spaceId, paneId]);

  const saveTitle = (text: string) => {
    setTitle(storePaneTitle(spaceId, paneId, text));
    setEditing(false);
  };

  const maximized = maximizedId === paneId;
  const hidden = maximizedId !== null && !maximized;
  const noDrag = (e: React.MouseEvent) => e.stopPropagation();

  return (
    <div
      data-pane-id={paneId}
      data-active={isActive || undefined}
      data-maximized={maximized || undefined}
      onMouseDownCapture={(e) => {
        // React passes presses inside portals (the resume menu's panel) through here too.
        const target = e.target as Element;
        if (!e.currentTarget.contains(target) || target.closest?.("[data-no-activate]")) return;
        props.onActivate(paneId);
      }}
      className={mergeClassNames(
        "flex h-full w-full min-h-0 min-w-0 flex-col overflow-hidden border bg-[#0d0d0f]",
        isActive ? "border-brand/70" : "border-transparent",
        isDragging && "opacity-40",
        maximized && "absolute inset-0 z-20",
        hidden && "invisible pointer-events-none",
      )}
    >
      <div
        data-pane-header
        className="flex h-7 shrink-0 cursor-grab items-center gap-1 border-b border-border/60 bg-card/60 px-2 text-xs select-none"
        onMouseDown={(e) => {
          if (e.button === 0) props.onDragStart(paneId);
        }}
      >
        {editing ? (
          <input
            autoFocus
            data-no-drag
            defaultValue={title}
            placeholder="Terminal"
            onMouseDown={noDrag}
            onFocus={(e) => e.currentTarget.select()}
            onBlur={(e) => saveTitle(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") saveTitle(e.currentTarget.value);
              else if (e.key === "Escape") setEditing(false);
            }}
            className="h-5 min-w-0 flex-1 rounded border border-input bg-background px-1 text-xs outline-none"
          />
        ) : (
          <button
            type="button"
            data-no-drag
            data-pane-title
            title="Rename terminal"
            onMouseDown={noDrag}
            onClick={() => setEditing(true)}
            className="min-w-0 truncate text-left text-foreground/90 hover:text-foreground"
          >
            {title || "Terminal"}
          </button>
        )}
        {running && (
          <span title="Agent running" data-agent-running className="flex items-center gap-0.5">
            {[0, 150, 300].map((d) => (
              <span key={d} className="size-1 animate-pulse rounded-full bg-brand" style={{ animationDelay: `${d}ms` }} />
            ))}
          </span>
        )}
        <div className="ml-auto flex items-center gap-0.5" data-no-drag onMouseDown={noDrag}>
          <ResumeSessionMenu paneId={paneId} workdir={workdir} />
          <HeaderButton label="Split right" onClick={() => props.onSplit(paneId, "h")}>
            <Columns2 />
          </HeaderButton>
          <HeaderButton label="Split down" onClick={() => props.onSplit(paneId, "v")}>
            <Rows2 />
          </HeaderButton>
          <HeaderButton
            label={maximized ? "Restore" : "Maximize"}
            onClick={() => props.onMaximize(maximized ? null : paneId)}
          >
            {maximized ? <Minimize2 /> : <Maximize2 />}
          </HeaderButton>
          <HeaderButton
            label="Close"
            onClick={() => {
              removeStore(titleStoreKey(spaceId, paneId));
              props.onClose(paneId);
            }}
          >
            <X />
          </HeaderButton>
        </div>
      </div>
      <div className="relative min-h-0 flex-1 overflow-hidden">
        <div ref={bodyRef} data-pane-body className="absolute inset-0 p-1" />
        {textDragOver && !isDragging && (
          <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center bg-brand/15 text-sm text-foreground">
            Drop screenshot here
          </div>
        )}
        {dropZone && <div data-drop-zone={dropZone} className={mergeClassNames("pointer-events-none absolute z-10 bg-brand/25", ZONE_CLASS[dropZone])} />}
      </div>
    </div>
  );
}

function HeaderButton({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className="flex size-5 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground [&_svg]:size-3.5"
    >
      {children}
    </button>
  );
}
