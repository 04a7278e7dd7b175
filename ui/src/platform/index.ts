// The only road from the front end to the native side: commands, events, channels, the window,
// child web views and the shell's services. Unit tests replace this module with ./fake.

import { bridge, type NativeChannel } from "./bridge";

export type UnlistenFn = () => void;
export type Channel = NativeChannel;

/** True when the page runs inside the desktop shell (the bridge is present), false in a plain browser. */
export function inDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__BRIVANE__ !== undefined;
}

/** Runs a command of the program; rejects with the command's error text. */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(name, args) as Promise<T>;
}

/** Listens to an event of the program; returns the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): UnlistenFn {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

/** Makes an ordered byte channel to pass as a command argument. */
export function createChannel(onMessage: (data: Uint8Array) => void, manualAck = false): Channel {
  const ch = new (bridge().Channel)();
  ch.manualAck = manualAck;
  ch.onmessage = onMessage;
  return ch;
}

function shell<T = void>(service: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:${service}|${command}`, args);
}

/** Operations on the window the page lives in. */
export const currentWindow = {
  minimize: () => shell("window", "minimize"),
  toggleMaximize: () => shell("window", "toggle_maximize"),
  close: () => shell("window", "close"),
  startDragging: () => shell("window", "start_dragging"),
  isFullscreen: () => shell<boolean>("window", "is_fullscreen"),
  setFullscreen: (fullscreen: boolean) => shell("window", "set_fullscreen", { value: fullscreen }),
  setDecorations: (decorations: boolean) => shell("window", "set_decorations", { value: decorations }),
};

export interface WebviewRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Child web views inside window "main", by label (logical pixels). */
export const webviews = {
  create: (label: string, url: string, rect: WebviewRect) => shell("webview", "create_webview", { label, url, ...rect }),
  list: () => shell<string[]>("webview", "get_all_webviews"),
  close: (label: string) => shell("webview", "webview_close", { label }),
  setPosition: (label: string, x: number, y: number) => shell("webview", "set_webview_position", { label, x, y }),
  setSize: (label: string, width: number, height: number) =>
    shell("webview", "set_webview_size", { label, width, height }),
};

/** Opens an http(s), mailto or tel address with the system's default program. */
export const openUrl = (url: string) => shell("opener", "open_url", { url });

/** Opens the folder that holds the file, with the file selected where the file manager can. */
export const revealItemInDir = (path: string) => shell("opener", "reveal_item_in_dir", { path });

/** Shows the folder picker; null when the user cancels. */
export const pickFolder = (title?: string) => shell<string | null>("dialog", "open", { directory: true, title });

/** Global shortcuts: the handler gets "Pressed" or "Released". */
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
