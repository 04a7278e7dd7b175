// The tools of the sidebar, in tab order. Each tool's view is a module of its own, loaded the
// first time the tool is opened; its entry maps what the workspace view knows to that tool's
// inputs. A tool is listed here once its module exists:
//
//   { id: "git", label: "Git", load: () => import("../git/GitWorkspace").then((m) => ({
//       default: (c: ToolContext) => <m.GitWorkspace workdir={c.workdir} enabled={c.shown} /> })) },

import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import type { MentionedTask } from "./mentionText";
import { TOOL_IDS, type ToolId } from "./sidebarSettings";

/** What the workspace view hands every tool; each entry picks the inputs its tool takes. */
export interface ToolContext {
  spaceId: string;
  defaultUrl?: string;
  /** Absent when the space has no folder. */
  workdir?: string;
  /** The space is on screen, the sidebar is open and this tool is the active one. */
  shown: boolean;
  /** Shown, and the sidebar is not being resized (the browser's own web view must stay put). */
  browserVisible: boolean;
  isOverlayOpen: boolean;
  onMentionTask: (task: MentionedTask) => void;
}

export interface SidebarToolEntry {
  id: ToolId;
  label: string;
  load: () => Promise<{ default: ComponentType<ToolContext> }>;
}

export interface SidebarTool extends SidebarToolEntry {
  View: LazyExoticComponent<ComponentType<ToolContext>>;
}

const entries: SidebarToolEntry[] = [
  {
    id: "editor",
    label: "Editor",
    load: () =>
      import("../editor/EditorWorkspace").then((m) => ({
        default: (c: ToolContext) => <m.EditorWorkspace spaceId={c.spaceId} workdir={c.workdir} />,
      })),
  },
  {
    id: "kanban",
    label: "Kanban",
    load: () =>
      import("../kanban/KanbanWorkspace").then((m) => ({
        default: (c: ToolContext) => <m.KanbanWorkspace spaceId={c.spaceId} onMentionTask={c.onMentionTask} />,
      })),
  },
  {
    id: "git",
    label: "Git",
    load: () =>
      import("../git/GitWorkspace").then((m) => ({
        default: (c: ToolContext) => <m.GitWorkspace workdir={c.workdir} enabled={c.shown} />,
      })),
  },
  {
    id: "skills",
    label: "Skills",
    load: () => import("../skills/SkillsWorkspace").then((m) => ({ default: (c: ToolContext) => <m.SkillsWorkspace workdir={c.workdir} /> })),
  },
  {
    id: "apps",
    label: "Apps",
    load: () =>
      import("../apps/AppLauncherWorkspace").then((m) => ({
        default: (c: ToolContext) => <m.AppLauncherWorkspace spaceId={c.spaceId} workdir={c.workdir} enabled={c.shown} />,
      })),
  },
  {
    id: "memory",
    label: "Memory",
    load: () =>
      import("../memory-workspace/MemoryWorkspace").then((m) => ({
        default: (c: ToolContext) => <m.MemoryWorkspace spaceId={c.spaceId} workdir={c.workdir} enabled={c.shown} />,
      })),
  },
];

/** The listed tools in tab order, whatever order their entries were added in. */
export const sidebarTools: readonly SidebarTool[] = [...entries]
  .sort((a, b) => TOOL_IDS.indexOf(a.id) - TOOL_IDS.indexOf(b.id))
  .map((e) => ({ ...e, View: lazy(e.load) }));
