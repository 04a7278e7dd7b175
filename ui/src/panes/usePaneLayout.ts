import { useCallback, useEffect, useState } from "react";
import { listen } from "../platform";
import { readStore, writeStore } from "../store";
import { AI_CONTROL_EVENT, applyTerminalsEvent, asAiControlEvent } from "../ai-control/aiControlEvents";
import {
  isPane,
  layoutStoreKey,
  movePane,
  newTerminalPane,
  removePane,
  setPaneRatio,
  splitPane,
  type DropZone,
  type Pane,
  type SplitDirection,
} from "./paneTree";

export interface PaneLayout {
  root: Pane;
  split: (targetId: string, direction: SplitDirection, newId?: string) => void;
  remove: (id: string) => void;
  updateRatio: (splitId: string, ratio: number) => void;
  move: (sourceId: string, targetId: string, zone: DropZone) => void;
}

/** The stored layout of a space, or a single new terminal when none (or none readable) is stored. */
export function readLayout(spaceId: string): Pane {
  const stored = readStore(layoutStoreKey(spaceId));
  return isPane(stored) ? stored : newTerminalPane();
}

/** A space's layout, stored after every change and following the agents' layout changes. */
export function usePaneLayout(spaceId: string): PaneLayout {
  const [state, setState] = useState(() => ({ spaceId, root: readLayout(spaceId) }));
  const root = state.spaceId === spaceId ? state.root : readLayout(spaceId);
  if (state.spaceId !== spaceId) setState({ spaceId, root });

  useEffect(() => {
    writeStore(layoutStoreKey(spaceId), root);
  }, [spaceId, root]);

  const update = useCallback(
    (fn: (tree: Pane) => Pane) => setState((s) => (s.spaceId === spaceId ? { spaceId, root: fn(s.root) } : s)),
    [spaceId],
  );

  useEffect(
    () =>
      listen<unknown>(AI_CONTROL_EVENT, (payload) => {
        const event = asAiControlEvent(payload);
        if (!event || event.area !== "terminals" || event.spaceId !== spaceId) return;
        applyTerminalsEvent(event);
        const data = event.data;
        if (isPane(data)) update(() => data);
      }),
    [spaceId, update],
  );

  const split = useCallback(
    (targetId: string, direction: SplitDirection, newId?: string) =>
      update((t) => splitPane(t, targetId, direction, newId)),
    [update],
  );
  const remove = useCallback((id: string) => update((t) => removePane(t, id) ?? newTerminalPane()), [update]);
  const updateRatio = useCallback(
    (splitId: string, ratio: number) => update((t) => setPaneRatio(t, splitId, ratio)),
    [update],
  );
  const move = useCallback(
    (sourceId: string, targetId: string, zone: DropZone) => update((t) => movePane(t, sourceId, targetId, zone)),
    [update],
  );
  return { root, split, remove, updateRatio, move };
}

export const useTerminalLayout = usePaneLayout;
