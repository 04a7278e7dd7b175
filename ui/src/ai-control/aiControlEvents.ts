// What an agent's change ("ai-control-state-changed") does to the store. The sync provider applies
// it for every space, and the views on screen call the same effects, so both roads always store the
// same text for a key.

import { removeStore, writeStore } from "../store";
import { setPendingPaneCommand } from "../agents/pendingCommands";
import { layoutStoreKey, titleStoreKey } from "../panes/paneTree";
import { browserKey, launcherAppsKey } from "../spaces/spaceModel";

export const AI_CONTROL_EVENT = "ai-control-state-changed";

/** The payload of "ai-control-state-changed". */
export interface AiControlEvent {
  area: string;
  spaceId: string;
  data: unknown;
  paneId?: string;
  title?: string;
  command?: string;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const nonEmpty = (value: unknown): value is string => typeof value === "string" && value !== "";

/** The payload as an event, or null when it does not carry an area and a space. */
export function asAiControlEvent(payload: unknown): AiControlEvent | null {
  if (!isObject(payload) || typeof payload.area !== "string" || typeof payload.spaceId !== "string") return null;
  return payload as unknown as AiControlEvent;
}

/**
 * Stores a pane's title as the pane shows it: trimmed, and the key removed when nothing is left.
 * Returns the title stored ("" when removed).
 */
export function storePaneTitle(spaceId: string, paneId: string, title: string): string {
  const text = title.trim();
  if (text) writeStore(titleStoreKey(spaceId, paneId), text);
  else removeStore(titleStoreKey(spaceId, paneId));
  return text;
}

/** "terminals": the space's new layout, a pending command and a title for the pane the agent opened. */
export function applyTerminalsEvent(event: AiControlEvent): void {
  if (!isObject(event.data)) return;
  writeStore(layoutStoreKey(event.spaceId), event.data);
  if (nonEmpty(event.paneId) && nonEmpty(event.command)) setPendingPaneCommand(event.paneId, event.command);
  // Only set here: a blank title leaves whatever the pane had.
  if (nonEmpty(event.paneId) && nonEmpty(event.title) && event.title.trim()) {
    storePaneTitle(event.spaceId, event.paneId, event.title);
  }
}

/** "terminalTitle": the pane's title, removed when blank. Returns the title stored, or null when ignored. */
export function applyTerminalTitleEvent(event: AiControlEvent): string | null {
  if (!nonEmpty(event.paneId)) return null;
  return storePaneTitle(event.spaceId, event.paneId, typeof event.title === "string" ? event.title : "");
}

/** Applies the store effects of one event, whatever space it names. */
export function applyAiControlEvent(payload: unknown): void {
  const event = asAiControlEvent(payload);
  if (!event) return;
  switch (event.area) {
    case "apps":
      if (Array.isArray(event.data)) writeStore(launcherAppsKey(event.spaceId), event.data);
      return;
    case "terminals":
      applyTerminalsEvent(event);
      return;
    case "terminalTitle":
      applyTerminalTitleEvent(event);
      return;
    case "browser": {
      const data = event.data;
      if (isObject(data) && data.action === "navigate" && nonEmpty(data.url)) writeStore(browserKey(event.spaceId), data.url);
      return;
    }
    default:
      // "git" keeps no stored state and the server writes the kanban board file itself.
      return;
  }
}
