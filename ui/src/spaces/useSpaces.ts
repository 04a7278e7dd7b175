// The list of spaces and the active space: read from the store once, kept in memory, stored again
// after every change. Creating and deleting a space also makes and removes what it owns.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../platform";
import { isPane, listTerminalIds, randomId } from "../panes/paneTree";
import { readStore, readStoreText, removeStore, writeStore } from "../store";
import { TerminalRegistry } from "../terminal/registry";
import {
  ACTIVE_SPACE_KEY,
  SPACES_BACKUP_KEY,
  SPACES_KEY,
  applySpacePatch,
  buildGridLayout,
  layoutKey,
  newSpaceRecord,
  pairStartupCommands,
  parseStoredSpaces,
  spaceStoreKeys,
  type CreateSpaceResult,
  type NewSpaceInput,
  type Space,
  type SpacePatch,
} from "./spaceModel";
import { saveStartupAgents } from "./startupAgents";

export interface SpacesState {
  spaces: Space[];
  activeSpace: Space | null;
  setActiveId: (id: string | null) => void;
  createSpace: (input: NewSpaceInput) => Promise<CreateSpaceResult>;
  updateSpace: (id: string, patch: SpacePatch) => void;
  togglePin: (id: string) => void;
  deleteSpace: (id: string) => Promise<void>;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function readInitialSpaces(): Space[] {
  const stored = readStore(SPACES_KEY);
  const text = readStoreText(SPACES_KEY);
  // Keep a list that cannot be read whole before the list is stored again over it: its value
  // when it is JSON of another shape, its text when it is not JSON at all.
  if (stored === null && text !== null && text.trim() !== "null") {
    writeStore(SPACES_BACKUP_KEY, text);
    return [];
  }
  const { spaces, intact } = parseStoredSpaces(stored);
  if (!intact) writeStore(SPACES_BACKUP_KEY, stored);
  return spaces;
}

function readInitialActiveId(): string | null {
  const id = readStore(ACTIVE_SPACE_KEY);
  return typeof id === "string" && id !== "" ? id : null;
}

/** The terminals a space leaves behind: those of its layout and any other instance bound to it. */
function terminalsOfSpace(spaceId: string): string[] {
  const layout = readStore(layoutKey(spaceId));
  const ids = new Set(isPane(layout) ? listTerminalIds(layout) : []);
  TerminalRegistry.forEach((instance, id) => {
    if (instance.activityBinding?.spaceId === spaceId) ids.add(id);
  });
  return [...ids];
}

export function useSpaces(): SpacesState {
  const [spaces, setSpaces] = useState<Space[]>(readInitialSpaces);
  const [activeId, setActiveIdState] = useState<string | null>(readInitialActiveId);
  const activeIdRef = useRef(activeId);
  // Terminals of deleted spaces, ended once their views have gone from the page.
  const terminalsToEnd = useRef<string[]>([]);

  useEffect(() => {
    writeStore(SPACES_KEY, spaces);
    for (const id of terminalsToEnd.current.splice(0)) TerminalRegistry.destroy(id);
  }, [spaces]);

  const setActiveId = useCallback((id: string | null) => {
    activeIdRef.current = id || null;
    setActiveIdState(id || null);
    if (id) writeStore(ACTIVE_SPACE_KEY, id);
    else removeStore(ACTIVE_SPACE_KEY);
  }, []);

  const createSpace = useCallback(
    async (input: NewSpaceInput): Promise<CreateSpaceResult> => {
      if (input.name.trim() === "") return { ok: false, reason: "error", message: "Name cannot be empty." };
      const id = randomId();
      const record = newSpaceRecord(id, input);
      try {
        await invoke("initialize_kanban_board", { spaceId: id });
      } catch (e) {
        return { ok: false, reason: "error", message: errorText(e) };
      }
      const layout = buildGridLayout(input.terminalGrid);
      writeStore(layoutKey(id), layout);
      const agents = pairStartupCommands(layout, input.startupCommands);
      if (agents) saveStartupAgents(id, agents);
      setSpaces((list) => [...list, record]);
      setActiveId(id);
      return { ok: true };
    },
    [setActiveId],
  );

  const updateSpace = useCallback((id: string, patch: SpacePatch) => {
    setSpaces((list) => {
      let changed = false;
      const next = list.map((s) => {
        if (s.id !== id) return s;
        const patched = applySpacePatch(s, patch);
        changed ||= patched !== s;
        return patched;
      });
      return changed ? next : list;
    });
  }, []);

  const togglePin = useCallback((id: string) => {
    setSpaces((list) => (list.some((s) => s.id === id) ? list.map((s) => (s.id === id ? { ...s, pinned: !s.pinned } : s)) : list));
  }, []);

  const deleteSpace = useCallback(
    async (id: string) => {
      try {
        await invoke("delete_kanban_board", { spaceId: id });
      } catch {
        // The board file may stay behind; the space goes regardless.
      }
      terminalsToEnd.current.push(...terminalsOfSpace(id));
      for (const key of spaceStoreKeys(id)) removeStore(key);
      setSpaces((list) => list.filter((s) => s.id !== id));
      if (activeIdRef.current === id) setActiveId(null);
    },
    [setActiveId],
  );

  const activeSpace = useMemo(() => spaces.find((s) => s.id === activeId) ?? null, [spaces, activeId]);

  return { spaces, activeSpace, setActiveId, createSpace, updateSpace, togglePin, deleteSpace };
}
