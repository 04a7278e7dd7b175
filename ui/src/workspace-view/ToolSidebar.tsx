// The tool sidebar at the window's right edge: a resize handle, a tab per tool, and a layer per
// tool opened once, of which only the active one is displayed.

import { Suspense } from "react";
import { mergeClassNames } from "../kit";
import type { SidebarTool, ToolContext } from "./sidebarTools";
import type { ToolId } from "./sidebarSettings";

export interface ToolSidebarProps {
  tools: readonly SidebarTool[];
  open: boolean;
  width: number;
  activeTool: ToolId;
  mountedTools: ReadonlySet<ToolId>;
  resizing: boolean;
  onSelectTool: (id: ToolId) => void;
  onResizeStart: () => void;
  /** The context of every tool, without the per-tool visibility flags. */
  context: Omit<ToolContext, "shown" | "browserVisible">;
  /** The space is on screen. */
  isActive: boolean;
}

export function ToolSidebar({ tools, open, width, activeTool, mountedTools, resizing, onSelectTool, onResizeStart, context, isActive }: ToolSidebarProps) {
  return (
    <aside
      data-slot="tool-sidebar"
      className={mergeClassNames("relative h-full shrink-0 flex-col border-l border-sidebar-border bg-sidebar", open ? "flex" : "hidden")}
      style={{ width }}
    >
      <div
        data-slot="sidebar-resize-handle"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize panel"
        className={mergeClassNames("absolute top-0 bottom-0 -left-0.5 z-10 w-1 cursor-col-resize hover:bg-primary/50", resizing && "bg-primary/60")}
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          onResizeStart();
        }}
      />
      <nav className="workspace-toolbar-scroll flex h-9 shrink-0 items-stretch overflow-x-auto border-b border-sidebar-border [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
        {tools.map((t) => {
          const on = t.id === activeTool;
          return (
            <button
              key={t.id}
              type="button"
              title={t.label}
              aria-label={t.label}
              aria-pressed={on}
              onClick={() => onSelectTool(t.id)}
              className={mergeClassNames(
                "workspace-tab flex shrink-0 items-center px-3 text-xs text-sidebar-muted-foreground hover:text-sidebar-foreground",
                on && "border-y border-[#22c55e] text-[#22c55e] shadow-[0_0_12px_#22c55e33]",
              )}
            >
              <span className="workspace-tab-label">{t.label}</span>
            </button>
          );
        })}
      </nav>
      <div className="relative min-h-0 flex-1">
        {tools
          .filter((t) => mountedTools.has(t.id))
          .map((t) => {
            const shown = isActive && open && t.id === activeTool;
            return (
              <div key={t.id} data-tool-id={t.id} className={mergeClassNames("absolute inset-0", t.id === activeTool ? "block" : "hidden")}>
                <Suspense fallback={<div className="flex h-full items-center justify-center text-xs text-muted-foreground">Loading tool…</div>}>
                  <t.View {...context} shown={shown} browserVisible={shown && !resizing} />
                </Suspense>
              </div>
            );
          })}
      </div>
    </aside>
  );
}
