// The one stand-in for the platform module in unit tests. It exports the same API as ./index and,
// beside it, `fakePlatform`: the controls a test uses to answer commands, emit events, push bytes on
// channels and look at the window's state.
//
//   vi.mock("../platform", () => import("../platform/fake"));
//   import { fakePlatform } from "../platform/fake";
//   beforeEach(() => fakePlatform.reset());
//   fakePlatform.handle("load_all_store", () => [["brivane-spaces", "[]"]]);
//
// A command without a handler rejects with "Unknown command: <name>", as a missing native command
// would. A handler that throws rejects the call with the thrown text (the native side rejects with
// its error text, a string). Shell services (window, web views, opener, dialog, shortcuts, app,
// process) have default handlers that keep their state in `fakePlatform`; a test can replace any of
// them with `handle`.

import type { UnlistenFn, WebviewRect } from "./index";

export type { Channel, UnlistenFn, WebviewRect } from "./index";

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

/** A channel as the page holds it; the test plays the native sender with `push`. */
export class FakeChannel {
  static nextId = 1;
  readonly id = FakeChannel.nextId++;
  onmessage: ((data: Uint8Array) => void) | null = null;
  manualAck = false;
  acked = 0;
  ack(bytes: number): void {
    this.acked += bytes;
  }
  /** Delivers one message to the page, as the native side would. */
  push(data: Uint8Array | string): void {
    const bytes = typeof data === "string" ? new TextEncoder().encode(data) : data;
    this.onmessage?.(bytes);
  }
}

export interface FakeWindowState {
  minimized: boolean;
  maximized: boolean;
  fullscreen: boolean;
  closed: boolean;
  decorations: boolean;
  dragStarts: number;
}

export interface FakeWebview {
  url: string;
  rect: WebviewRect;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function freshWindow(): FakeWindowState {
  return { minimized: false, maximized: false, fullscreen: false, closed: false, decorations: false, dragStarts: 0 };
}

class FakePlatform {
  handlers = new Map<string, FakeHandler>();
  calls: FakeCall[] = [];
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  channels: FakeChannel[] = [];
  window: FakeWindowState = freshWindow();
  webviews = new Map<string, FakeWebview>();
  openedUrls: string[] = [];
  revealedPaths: string[] = [];
  shortcuts = new Set<string>();
  version = "1.0.1";
  restarts = 0;
  desktopShell = true;

  constructor() {
    this.reset();
  }

  /** Forgets every handler, call, listener, channel and state, and puts the defaults back. */
  reset(): void {
    this.handlers.clear();
    this.calls = [];
    this.listeners.clear();
    this.channels = [];
    this.window = freshWindow();
    this.webviews.clear();
    this.openedUrls = [];
    this.revealedPaths = [];
    this.shortcuts.clear();
    this.version = "1.0.1";
    this.restarts = 0;
    this.setDesktopShell(true);
    this.installDefaults();
  }

  /** Answers the command `name` with `handler` (replacing any earlier one). */
  handle(name: string, handler: FakeHandler): void {
    this.handlers.set(name, handler);
  }

  /** Makes the command `name` reject with `text`. */
  fail(name: string, text: string): void {
    this.handle(name, () => {
      throw text;
    });
  }

  /** Removes the handler, so the command rejects as unknown. */
  unhandle(name: string): void {
    this.handlers.delete(name);
  }

  /** The calls made to `name`, oldest first. */
  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  /** Sends an event to every listener of the page. */
  emit(event: string, payload?: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Plays a global shortcut key event ("Pressed" or "Released"). */
  pressShortcut(shortcut: string, state: "Pressed" | "Released" = "Pressed"): void {
    this.emit("global-shortcut", { shortcut, state });
  }

  /** Whether the page looks like it runs inside the desktop shell (the bridge global is present). */
  setDesktopShell(present: boolean): void {
    this.desktopShell = present;
  }

  async invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args });
    const handler = this.handlers.get(name);
    if (!handler) throw `Unknown command: ${name}`;
    try {
      return await handler(args);
    } catch (e) {
      throw errorText(e);
    }
  }

  private installDefaults(): void {
    const w = () => this.window;
    const win = (cmd: string, f: FakeHandler) => this.handle(`plugin:window|${cmd}`, f);
    win("minimize", () => {
      w().minimized = true;
      return null;
    });
    win("toggle_maximize", () => {
      w().maximized = !w().maximized;
      return null;
    });
    win("close", () => {
      w().closed = true;
      return null;
    });
    win("start_dragging", () => {
      w().dragStarts++;
      return null;
    });
    win("is_fullscreen", () => w().fullscreen);
    win("set_fullscreen", (a) => {
      w().fullscreen = Boolean(a.value);
      return null;
    });
    win("set_decorations", (a) => {
      w().decorations = Boolean(a.value);
      return null;
    });

    const wv = (cmd: string, f: FakeHandler) => this.handle(`plugin:webview|${cmd}`, f);
    const rectOf = (a: Record<string, unknown>): WebviewRect => ({
      x: Number(a.x),
      y: Number(a.y),
      width: Number(a.width),
      height: Number(a.height),
    });
    wv("create_webview", (a) => {
      const label = String(a.label);
      if (this.webviews.has(label)) throw `a webview with label \`${label}\` already exists`;
      this.webviews.set(label, { url: String(a.url), rect: rectOf(a) });
      return null;
    });
    wv("get_all_webviews", () => [...this.webviews.keys()]);
    wv("webview_close", (a) => {
      this.webviews.delete(String(a.label));
      return null;
    });
    const existing = (a: Record<string, unknown>) => {
      const v = this.webviews.get(String(a.label));
      if (!v) throw "webview not found";
      return v;
    };
    wv("set_webview_position", (a) => {
      const v = existing(a);
      v.rect = { ...v.rect, x: Number(a.x), y: Number(a.y) };
      return null;
    });
    wv("set_webview_size", (a) => {
      const v = existing(a);
      v.rect = { ...v.rect, width: Number(a.width), height: Number(a.height) };
      return null;
    });

    this.handle("plugin:opener|open_url", (a) => {
      this.openedUrls.push(String(a.url));
      return null;
    });
    this.handle("plugin:opener|reveal_item_in_dir", (a) => {
      this.revealedPaths.push(String(a.path));
      return null;
    });
    this.handle("plugin:dialog|open", () => null);
    this.handle("plugin:global-shortcut|register", (a) => {
      this.shortcuts.add(String(a.shortcut));
      return null;
    });
    this.handle("plugin:global-shortcut|unregister", (a) => {
      this.shortcuts.delete(String(a.shortcut));
      return null;
    });
    this.handle("plugin:app|name", () => "Brivane");
    this.handle("plugin:app|version", () => this.version);
    // A build without an update feed, as the native updater answers it.
    this.handle("plugin:updater|check", () => {
      throw "No update feed is configured";
    });
    this.handle("plugin:process|restart", () => {
      this.restarts++;
      return null;
    });
  }
}

export const fakePlatform = new FakePlatform();

/** A promise the test settles when it chooses: a handler returns `promise` to answer late. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// ---- the API of ./index, backed by fakePlatform ----

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return fakePlatform.invoke(name, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
  const set = fakePlatform.listeners.get(event) ?? new Set();
  fakePlatform.listeners.set(event, set);
  const h = handler as (payload: unknown) => void;
  set.add(h);
  return () => {
    set.delete(h);
    if (set.size === 0 && fakePlatform.listeners.get(event) === set) fakePlatform.listeners.delete(event);
  };
}

export function createChannel(onMessage: (data: Uint8Array) => void, manualAck = false): FakeChannel {
  const ch = new FakeChannel();
  ch.manualAck = manualAck;
  ch.onmessage = onMessage;
  fakePlatform.channels.push(ch);
  return ch;
}

export function inDesktopShell(): boolean {
  return fakePlatform.desktopShell;
}

function shell<T = void>(service: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:${service}|${command}`, args);
}

export const currentWindow = {
  minimize: () => shell("window", "minimize"),
  toggleMaximize: () => shell("window", "toggle_maximize"),
  close: () => shell("window", "close"),
  startDragging: () => shell("window", "start_dragging"),
  isFullscreen: () => shell<boolean>("window", "is_fullscreen"),
  setFullscreen: (fullscreen: boolean) => shell("window", "set_fullscreen", { value: fullscreen }),
  setDecorations: (decorations: boolean) => shell("window", "set_decorations", { value: decorations }),
};

export const webviews = {
  create: (label: string, url: string, rect: WebviewRect) => shell("webview", "create_webview", { label, url, ...rect }),
  list: () => shell<string[]>("webview", "get_all_webviews"),
  close: (label: string) => shell("webview", "webview_close", { label }),
  setPosition: (label: string, x: number, y: number) => shell("webview", "set_webview_position", { label, x, y }),
  setSize: (label: string, width: number, height: number) =>
    shell("webview", "set_webview_size", { label, width, height }),
};

export const openUrl = (url: string) => shell("opener", "open_url", { url });
export const revealItemInDir = (path: string) => shell("opener", "reveal_item_in_dir", { path });

export const pickFolder = (title?: string) => shell<string | null>("dialog", "open", { directory: true, title });

export async function registerShortcut(
  shortcut: string,
  handler: (state: "Pressed" | "Released") => void,
): Promise<UnlistenFn> {
  const stop = listen<{ shortcut: string; state: "Pressed" | "Released" }>("global-shortcut", (p) => {
    if (p.shortcut === shortcut) handler(p.state);
  });
  try {
    await shell("global-shortcut", "register", { shortcut });
  } catch (e) {
    stop();
    throw e;
  }
  return stop;
}
export const unregisterShortcut = (shortcut: string) => shell("global-shortcut", "unregister", { shortcut });

export const appName = () => shell<string>("app", "name");
export const appVersion = () => shell<string>("app", "version");
export const restartApp = () => shell("process", "restart");

/** An update the feed offers: its version and the handle that installs it. */
export interface UpdateOffer {
  version: string;
  rid: number;
}
/** Asks the update feed; null when no newer version is offered. */
export const checkForUpdate = (timeoutMs: number) => shell<UpdateOffer | null>("updater", "check", { timeout: timeoutMs });
/** Downloads, verifies and installs an offered update (restart to run it). */
export const downloadAndInstallUpdate = (rid: number) => shell("updater", "download_and_install", { rid });
