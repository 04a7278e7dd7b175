// The dictation history, one list for every workspace view: read once from the app data, saved
// whole after each change. Views that stay alive in the background therefore never write back an
// older copy of the list over a transcript made in another view.

import { useEffect, useSyncExternalStore } from "react";
import { invoke } from "../platform";
import { addHistoryEntry, HISTORY_KEY, parseHistory, type HistoryEntry } from "./dictationRules";

let entries: readonly HistoryEntry[] = [];
let loading: Promise<void> | null = null;
/** Entries added before the stored list arrived; they go in front of it. */
let addedBeforeLoad: HistoryEntry[] = [];
let loaded = false;
/** Set when the list was cleared before the stored one arrived: the stored one is then dropped. */
let discardStored = false;
const listeners = new Set<() => void>();

function publish(next: readonly HistoryEntry[]): void {
  entries = next;
  for (const l of [...listeners]) l();
}

function save(): void {
  void invoke("save_app_data", { key: HISTORY_KEY, value: JSON.stringify(entries) }).catch(() => {});
}

/** Reads the stored list, the first time only; a failed read gives an empty list. */
export function loadSttHistory(): Promise<void> {
  loading ??= invoke<string | null>("load_app_data", { key: HISTORY_KEY })
    .then(parseHistory, () => [])
    .then((stored) => {
      loaded = true;
      let next: HistoryEntry[] = discardStored ? [] : stored;
      for (const e of [...addedBeforeLoad].reverse()) next = addHistoryEntry(next, e.text, e.timestamp);
      addedBeforeLoad = [];
      publish(next);
    });
  return loading;
}

/** Puts a transcript in front of the history and saves the list (the save is not awaited). */
export function recordTranscript(text: string, now = Date.now()): void {
  if (!loaded) addedBeforeLoad = addHistoryEntry(addedBeforeLoad, text, now);
  publish(addHistoryEntry(entries, text, now));
  save();
}

/** Empties the history and saves the empty list. */
export function clearSttHistory(): void {
  addedBeforeLoad = [];
  if (!loaded) discardStored = true;
  publish([]);
  save();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The shared history, newest first; the first user starts the read. */
export function useSttHistory(): readonly HistoryEntry[] {
  useEffect(() => void loadSttHistory(), []);
  return useSyncExternalStore(subscribe, () => entries);
}

export function resetSttHistoryForTests(): void {
  entries = [];
  loading = null;
  loaded = false;
  discardStored = false;
  addedBeforeLoad = [];
  listeners.clear();
}
