// The page's copy of the whole key/value store: filled once at start, read without waiting, and
// written through on every change. This is the only road from front-end code to the store files.

import { inDesktopShell, invoke } from "../platform";

type StoreEntry = [string, string];

const mirror = new Map<string, string>();

// Set when the store could not be loaded at start. The mirror is then empty, and every component
// would write its defaults over the files that exist (the spaces list among them); while held,
// changes live in this page only and nothing reaches the disk.
let writesHeld = false;

/** Attempts made to load the store before giving up, and the pause before each retry. */
export const LOAD_RETRY_DELAYS_MS = [150, 500];

const EXACT_LEGACY_KEYS = new Set(["brivane-spaces", "brivane-active-space", "brivane-terminal-fontsize"]);
const LEGACY_PREFIXES = ["brivane-tools-sidebar-", "brivane-layout-", "brivane-browser-"];

/** Keys that earlier versions kept in the page's browser storage and that now live in the store. */
export function isLegacyStoreKey(key: string): boolean {
  return EXACT_LEGACY_KEYS.has(key) || LEGACY_PREFIXES.some((p) => key.startsWith(p));
}

/** The stored value, parsed; null when the key has no entry or its text is not JSON. */
export function readStore<T = unknown>(key: string): T | null {
  const text = mirror.get(key);
  if (text === undefined) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

/** The stored text exactly as the store holds it; null when the key has no entry. */
export function readStoreText(key: string): string | null {
  return mirror.get(key) ?? null;
}

function send(command: "save_store" | "delete_store", args: Record<string, string>): Promise<unknown> | null {
  if (writesHeld || !inDesktopShell()) return null;
  const call = invoke(command, args);
  call.catch(() => {});
  return call;
}

/** Stores a value; returns at once. An unchanged value sends nothing. */
export function writeStore(key: string, value: unknown): void {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  if (text === undefined || mirror.get(key) === text) return;
  mirror.set(key, text);
  send("save_store", { key, value: text });
}

/** Removes a key; returns at once. */
export function removeStore(key: string): void {
  mirror.delete(key);
  send("delete_store", { key });
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function loadAll(): Promise<boolean> {
  for (let attempt = 0; ; attempt++) {
    try {
      const entries = await invoke<StoreEntry[]>("load_all_store");
      for (const [key, text] of entries) mirror.set(key, text);
      return true;
    } catch (e) {
      if (attempt >= LOAD_RETRY_DELAYS_MS.length) {
        console.error("[store] load failed; changes stay in memory for this run", e);
        return false;
      }
      await pause(LOAD_RETRY_DELAYS_MS[attempt]);
    }
  }
}

function migrateLegacyKeys(): void {
  try {
    const storage = window.localStorage;
    const legacy: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null && isLegacyStoreKey(key)) legacy.push(key);
    }
    for (const key of legacy) {
      const value = storage.getItem(key);
      if (value !== null && !mirror.has(key)) {
        mirror.set(key, value);
        // The browser-storage copy goes only once the store holds the value, so a failed save
        // leaves it for the next start.
        send("save_store", { key, value })?.then(
          () => storage.removeItem(key),
          () => {},
        );
      } else {
        storage.removeItem(key);
      }
    }
  } catch (e) {
    console.error("[store] legacy localStorage migration failed", e);
  }
}

/** Fills the mirror and moves the legacy keys into the store; never rejects. */
export async function hydrateStore(): Promise<void> {
  if (!inDesktopShell()) return;
  if (!(await loadAll())) {
    writesHeld = true;
    return;
  }
  migrateLegacyKeys();
}

/** Whether changes are kept in memory only, because the store failed to load. */
export function storeWritesHeld(): boolean {
  return writesHeld;
}

/** Empties the mirror; for tests, which start each case from a fresh page. */
export function resetStoreMirrorForTests(): void {
  mirror.clear();
  writesHeld = false;
}
