// The Apps tool's rules without the page: the launcher list as stored and as agents send it, new
// ids, adding, and joining a fetched log with the chunks that arrived while it was fetched.

/** A launcher: a named shell command of a space. */
export interface LauncherApp {
  id: string;
  name: string;
  command: string;
}

export const EMPTY_COMMAND_TEXT = "Enter a command to launch.";

export function launcherStoreKey(spaceId: string): string {
  return `brivane-launcher-apps-${spaceId}`;
}

function isLauncherApp(value: unknown): value is LauncherApp {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === "string" && typeof v.name === "string" && typeof v.command === "string";
}

/** The launchers of a list sent by an agent or read from the store; null when it is no array. */
export function launcherList(value: unknown): LauncherApp[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter(isLauncherApp).map(({ id, name, command }) => ({ id, name, command }));
}

/** "app-", the time in base 36, "-", up to six base-36 digits of a random fraction. */
export function newLauncherId(now: number = Date.now(), random: number = Math.random()): string {
  const digits = random.toString(36).split(".")[1] ?? "";
  return `app-${now.toString(36)}-${digits.slice(0, 6)}`;
}

/** The list with a new launcher at its end, or the error line's text. */
export function addLauncher(
  list: readonly LauncherApp[],
  name: string,
  command: string,
  id: string = newLauncherId(),
): { list: LauncherApp[] } | { error: string } {
  const cmd = command.trim();
  if (!cmd) return { error: EMPTY_COMMAND_TEXT };
  return { list: [...list, { id, name: name.trim() || cmd, command: cmd }] };
}

/**
 * The chunks to write after a fetched log, of those that arrived while it was fetched: the first
 * ones the log already ends with (the longest such run) are dropped.
 */
export function chunksAfterLog(log: string, held: readonly string[]): string[] {
  // Runs longer than the log cannot be its end: only the others are joined and compared (an app
  // flooding while the log is fetched leaves many large chunks).
  let length = held.reduce((n, chunk) => n + chunk.length, 0);
  for (let k = held.length; k > 0; k--) {
    if (length <= log.length && log.endsWith(held.slice(0, k).join(""))) return held.slice(k);
    length -= held[k - 1].length;
  }
  return [...held];
}
