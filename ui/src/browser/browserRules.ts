// The browser tool's small decisions: what a failed creation says, which agent events it acts on,
// and which key presses of the page it takes.

/** The text shown for a failed creation of the web view. */
export function describeBrowserError(error: unknown): string {
  if (typeof error === "string" && error !== "") return error;
  if (error instanceof Error && error.message !== "") return error.message;
  try {
    const text = JSON.stringify(error, null, 2);
    if (typeof text === "string") return text;
  } catch {
    // a value with a cycle, a BigInt: the fixed text below
  }
  return "The embedded browser could not be created.";
}

export type BrowserCommand = { action: "navigate"; url: string } | { action: "back" | "forward" | "reload" };

/** What an "ai-control-state-changed" payload asks of the browser of `spaceId`, or null. */
export function browserCommandFor(payload: unknown, spaceId: string): BrowserCommand | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as { area?: unknown; spaceId?: unknown; data?: unknown };
  if (p.area !== "browser" || p.spaceId !== spaceId) return null;
  if (typeof p.data !== "object" || p.data === null) return null;
  const data = p.data as { action?: unknown; url?: unknown };
  if (data.action === "navigate") {
    return typeof data.url === "string" && data.url !== "" ? { action: "navigate", url: data.url } : null;
  }
  if (data.action === "back" || data.action === "forward" || data.action === "reload") return { action: data.action };
  return null;
}

export type BrowserKeyAction = "focus-address" | "reload" | "exit-fullscreen";

type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "defaultPrevented">;

/**
 * What a key press that reached the window asks of the visible browser, or null. A press that
 * something else already handled (a terminal's Ctrl+L, the editor's keys) is left alone.
 */
export function browserKeyAction(event: KeyPress): BrowserKeyAction | null {
  if (event.defaultPrevented) return null;
  const mod = event.ctrlKey || event.metaKey;
  if (mod && event.key === "l") return "focus-address";
  if (mod && event.key === "r") return "reload";
  if (event.key === "Escape") return "exit-fullscreen";
  return null;
}
