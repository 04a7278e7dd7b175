// The cursor's line and column for the status line, kept out of the workspace's own state: a
// keystroke re-renders this one span, never the tree and the tabs around it.

import { useSyncExternalStore } from "react";
import type { EditorState } from "@codemirror/state";

export interface CursorPosition {
  line: number;
  column: number;
}

export interface CursorStore {
  get: () => CursorPosition;
  /** Takes the main selection's head of `state`; listeners hear only of a real move. */
  follow: (state: EditorState) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createCursorStore(): CursorStore {
  let position: CursorPosition = { line: 1, column: 1 };
  const listeners = new Set<() => void>();
  return {
    get: () => position,
    follow(state) {
      const head = state.selection.main.head;
      const line = state.doc.lineAt(head);
      const column = head - line.from + 1;
      if (line.number === position.line && column === position.column) return;
      position = { line: line.number, column };
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function CursorStatus({ store }: { store: CursorStore }) {
  const { line, column } = useSyncExternalStore(store.subscribe, store.get);
  return (
    <span className="shrink-0 whitespace-nowrap">
      Ln {line}, Col {column}
    </span>
  );
}
