import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";

// The page-wide record of the terminal panes in which an agent run is in progress. Terminal
// instances outlive the pane views that show them, so they report here rather than into a view.

export type ReportActivity = (spaceId: string, paneId: string, active: boolean) => void;

export interface ActivityValue {
  /** One key per pane with a run in progress: space id, ":" and pane id. */
  activePaneIds: ReadonlySet<string>;
  reportActivity: ReportActivity;
}

export const activityKey = (spaceId: string, paneId: string) => `${spaceId}:${paneId}`;

/** Applies one report to the map from space id to running panes; returns the fresh snapshot. */
export function applyActivityReport(
  running: Map<string, Set<string>>,
  spaceId: string,
  paneId: string,
  active: boolean,
): Set<string> {
  const panes = running.get(spaceId) ?? new Set<string>();
  running.set(spaceId, panes);
  if (active) panes.add(paneId);
  else {
    panes.delete(paneId);
    if (panes.size === 0) running.delete(spaceId);
  }
  const snapshot = new Set<string>();
  for (const [space, ids] of running) for (const id of ids) snapshot.add(activityKey(space, id));
  return snapshot;
}

const noReport: ReportActivity = () => {};

export const ActivityContext = createContext<ActivityValue>({ activePaneIds: new Set(), reportActivity: noReport });

export function ActivityProvider({ children }: { children?: ReactNode }) {
  const running = useRef(new Map<string, Set<string>>());
  const [activePaneIds, setActivePaneIds] = useState<ReadonlySet<string>>(() => new Set());
  const reportActivity = useCallback<ReportActivity>((spaceId, paneId, active) => {
    setActivePaneIds(applyActivityReport(running.current, spaceId, paneId, active));
  }, []);
  return <ActivityContext.Provider value={{ activePaneIds, reportActivity }}>{children}</ActivityContext.Provider>;
}

/** The report function; it keeps one identity for the provider's life. */
export function useReportActivity(): ReportActivity {
  return useContext(ActivityContext).reportActivity;
}

export function useIsPaneActive(spaceId: string, paneId: string): boolean {
  return useContext(ActivityContext).activePaneIds.has(activityKey(spaceId, paneId));
}
