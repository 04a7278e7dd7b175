// Which modal dialogs of the page are open. Native child web views lie above the page, so the app
// root parks them while any dialog is open: every dialog of the kit reports itself here, and a
// modal built otherwise reports itself with useReportDialogOpen.

import { useEffect, useSyncExternalStore } from "react";

let openCount = 0;
const subscribers = new Set<() => void>();

function notify(): void {
  for (const fn of [...subscribers]) fn();
}

/** Counts one dialog as open until the returned function is called (once). */
export function reportDialogOpen(): () => void {
  openCount++;
  notify();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    openCount--;
    notify();
  };
}

/** Reports the calling component's dialog as open while `open` is true and it stays mounted. */
export function useReportDialogOpen(open = true): void {
  useEffect(() => (open ? reportDialogOpen() : undefined), [open]);
}

function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** True while any modal dialog of the page is open. */
export function useAnyDialogOpen(): boolean {
  return useSyncExternalStore(subscribe, () => openCount > 0);
}
