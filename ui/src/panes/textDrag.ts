// An in-page drag of a text onto a terminal pane (a path mention from the files panel, a
// screenshot's path). While it goes on, the pane under the pointer is followed; a release over a
// pane types the text into that pane's terminal.

import { useSyncExternalStore } from "react";
import { movedPastThreshold } from "../files/fileTag";
import { addDocumentListener } from "./domListeners";

let payload: string | null = null;
let overPaneId: string | null = null;
let stopFollowing: (() => void) | null = null;
const subscribers = new Set<() => void>();
let version = 0;

function notify(): void {
  version++;
  for (const fn of [...subscribers]) fn();
}

/** The id of the nearest pane element at or above the node. */
export function paneIdOf(node: EventTarget | null): string | null {
  const el = node instanceof Element ? node : node instanceof Node ? node.parentElement : null;
  return el?.closest("[data-pane-id]")?.getAttribute("data-pane-id") ?? null;
}

export function startTextDrag(text: string): void {
  payload = text;
  overPaneId = null;
  stopFollowing?.();
  stopFollowing = addDocumentListener(
    "mousemove",
    (e) => {
      const hit = document.elementFromPoint?.(e.clientX, e.clientY) ?? e.target;
      const id = paneIdOf(hit);
      if (id !== overPaneId) {
        overPaneId = id;
        notify();
      }
    },
    { capture: true },
  );
  notify();
}

export function endTextDrag(): void {
  payload = null;
  overPaneId = null;
  stopFollowing?.();
  stopFollowing = null;
  notify();
}

export function textDragPayload(): string | null {
  return payload;
}

export function textDragPaneId(): string | null {
  return overPaneId;
}

export function subscribeTextDrag(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** True while a text drag is going on and the pointer is over that pane. */
export function useTextDragOver(paneId: string): boolean {
  useSyncExternalStore(subscribeTextDrag, () => version);
  return payload !== null && overPaneId === paneId;
}

/**
 * Follows a button press at (fromX, fromY): once the pointer has moved past the drag threshold it
 * starts a text drag of `text()` with the "copy" cursor. At the release it calls `onRelease` with
 * whether a drag started, and ends the drag on the next turn of the event loop, after the pane
 * under the pointer has taken the text. Returns the function that stops following early.
 */
export function followPressForTextDrag(
  fromX: number,
  fromY: number,
  text: () => string,
  onRelease?: (dragged: boolean) => void,
): () => void {
  let dragging = false;
  let restoreCursor: (() => void) | null = null;
  const offMove = addDocumentListener("mousemove", (m) => {
    if (dragging || !movedPastThreshold(fromX, fromY, m.clientX, m.clientY)) return;
    dragging = true;
    startTextDrag(text());
    const style = document.body.style;
    const before = style.cursor;
    style.cursor = "copy";
    restoreCursor = () => (style.cursor = before);
  });
  const stop = () => {
    offMove();
    offUp();
  };
  const offUp = addDocumentListener("mouseup", () => {
    stop();
    onRelease?.(dragging);
    if (!dragging) return;
    restoreCursor?.();
    setTimeout(endTextDrag, 0);
  });
  return stop;
}
