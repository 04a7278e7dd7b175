// The browser tool of a space. The page draws only its frame (progress line, toolbar, an empty
// content box); the web page itself is a native child web view laid exactly over the content box,
// moved far off screen (parked) whenever it must not be seen. Outside the desktop shell an inline
// frame stands in for it.

import { ArrowLeft, ArrowRight, Camera, Globe, Lock, Maximize2, Minimize2, RotateCw, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { mergeClassNames } from "../kit/mergeClassNames";
import { listenWindow } from "../panes/domListeners";
import { inDesktopShell, invoke, listen, webviews } from "../platform";
import { readStore, writeStore } from "../store";
import { browserStoreKey, HOME_PAGE_URL, normalizeBrowserUrl } from "./browserAddress";
import { browserCommandFor, browserKeyAction, describeBrowserError } from "./browserRules";
import { createLoadProgress, type LoadProgressState } from "./loadProgress";
import { browserWebviewLabel, browserWebviewPrefix, isBrowserWebviewOf } from "./webviewLabels";

export const PLACEMENT_DELAY_MS = 80;
const MIN_PLACEABLE = 2;
const PARKED = { x: -10000, y: -10000, width: 1, height: 1 };

export interface BrowserWorkspaceProps {
  spaceId: string;
  defaultUrl?: string;
  /** The tool is on screen (set by the workspace view). */
  isVisible?: boolean;
  /** Something the web view must not cover is open. */
  isOverlayOpen?: boolean;
}

interface FrameRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

function storedAddress(spaceId: string): string | null {
  const value = readStore(browserStoreKey(spaceId));
  return typeof value === "string" ? value : null;
}

function measure(frame: HTMLElement | null): FrameRect | null {
  if (!frame) return null;
  const r = frame.getBoundingClientRect();
  return {
    x: Math.round(r.left),
    y: Math.round(r.top),
    width: Math.max(1, Math.round(r.width)),
    height: Math.max(1, Math.round(r.height)),
  };
}

const placeable = (r: FrameRect | null): r is FrameRect => r !== null && r.width >= MIN_PLACEABLE && r.height >= MIN_PLACEABLE;

const ignore = () => {};

export function BrowserWorkspace({ spaceId, defaultUrl, isVisible = true, isOverlayOpen = false }: BrowserWorkspaceProps) {
  const desktop = inDesktopShell();
  const [startAddress] = useState(() => storedAddress(spaceId) ?? defaultUrl ?? HOME_PAGE_URL);
  const [current, setCurrent] = useState(startAddress);
  const [draft, setDraft] = useState(startAddress);
  const [editing, setEditing] = useState(false);
  const [progress, setProgress] = useState<LoadProgressState>({ loading: false, progress: 0 });
  const [error, setError] = useState<string | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const frameRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const loader = useRef(createLoadProgress(setProgress)).current;

  // What the shell's late answers and the timers read: the latest inputs and the held web view.
  const live = useRef({
    spaceId,
    defaultUrl,
    shown: isVisible && !isOverlayOpen,
    visible: isVisible,
    label: null as string | null,
    count: 0,
    creating: false,
    unmounted: false,
    placeTimer: undefined as ReturnType<typeof setTimeout> | undefined,
  }).current;
  live.spaceId = spaceId;
  live.defaultUrl = defaultUrl;
  live.visible = isVisible;
  live.shown = isVisible && !isOverlayOpen;

  const prefix = browserWebviewPrefix(spaceId);

  const park = useCallback(() => {
    clearTimeout(live.placeTimer);
    const label = live.label;
    if (!label) return;
    webviews.setPosition(label, PARKED.x, PARKED.y).catch(ignore);
    webviews.setSize(label, PARKED.width, PARKED.height).catch(ignore);
  }, [live]);

  /** Moves and sizes the held web view onto the content box, 80 ms after the last request. */
  const requestPlacement = useCallback(() => {
    clearTimeout(live.placeTimer);
    live.placeTimer = setTimeout(() => {
      const label = live.label;
      // A request made while shown must not bring the view back once it has been parked.
      if (!label || live.unmounted || !live.shown) return;
      const r = measure(frameRef.current);
      if (!placeable(r)) return;
      webviews
        .setPosition(label, r.x, r.y)
        .then(() => webviews.setSize(label, r.width, r.height))
        .catch(ignore);
    }, PLACEMENT_DELAY_MS);
  }, [live]);

  const closeSpaceWebviews = useCallback(async () => {
    const own = browserWebviewPrefix(live.spaceId);
    const labels = await webviews.list().catch(() => [] as string[]);
    await Promise.allSettled(labels.filter((l) => isBrowserWebviewOf(l, own)).map((l) => webviews.close(l)));
    live.label = null;
  }, [live]);

  const ensureWebview = useCallback(async (): Promise<void> => {
    if (live.unmounted || !live.visible || live.creating) return;
    if (live.label) {
      requestPlacement();
      return;
    }
    const rect = measure(frameRef.current);
    if (!placeable(rect)) {
      // Not laid out yet: measure again on the next frame.
      requestAnimationFrame(() => void ensureWebview());
      return;
    }
    live.creating = true;
    await closeSpaceWebviews();
    if (live.unmounted) return;
    const url = normalizeBrowserUrl(storedAddress(live.spaceId) ?? live.defaultUrl ?? HOME_PAGE_URL);
    live.count += 1;
    const label = browserWebviewLabel(browserWebviewPrefix(live.spaceId), live.count);
    // Hidden or covered meanwhile: it starts parked and is placed when it may be seen.
    const at = live.shown ? rect : PARKED;
    const created = webviews.create(label, url, at);
    live.label = label;
    loader.start();
    live.creating = false;
    try {
      await created;
    } catch (e) {
      if (live.unmounted) return;
      setError(describeBrowserError(e));
      loader.stop();
      if (live.label === label) live.label = null;
      return;
    }
    if (live.unmounted) {
      await closeSpaceWebviews();
      return;
    }
    setError(null);
    if (live.shown) requestPlacement();
    else park();
    loader.finish();
  }, [live, loader, closeSpaceWebviews, requestPlacement, park]);

  const runScript = useCallback(
    (script: string) => {
      if (live.label) invoke("eval_webview", { label: live.label, script }).catch(ignore);
    },
    [live],
  );

  const navigate = useCallback(
    (text: string) => {
      const url = normalizeBrowserUrl(text);
      writeStore(browserStoreKey(live.spaceId), url);
      setCurrent(url);
      setDraft(url);
      loader.start();
      runScript(`location.href = ${JSON.stringify(url)}`);
    },
    [live, loader, runScript],
  );

  const history = useCallback(
    (action: "back" | "forward" | "reload") => {
      if (!live.label) return;
      loader.start();
      runScript(action === "back" ? "history.back()" : action === "forward" ? "history.forward()" : "location.reload()");
    },
    [live, loader, runScript],
  );

  // Mount and unmount.
  useEffect(() => {
    if (!desktop) return;
    live.unmounted = false;
    return () => {
      live.unmounted = true;
      clearTimeout(live.placeTimer);
      loader.dispose();
      void closeSpaceWebviews();
    };
  }, [desktop, live, loader, closeSpaceWebviews]);

  // Parked while hidden or covered; placed (or created) when shown again.
  useEffect(() => {
    if (!desktop) return;
    if (!isVisible || isOverlayOpen) {
      park();
      return;
    }
    if (live.label) {
      const frame = requestAnimationFrame(requestPlacement);
      return () => cancelAnimationFrame(frame);
    }
    void ensureWebview();
  }, [desktop, isVisible, isOverlayOpen, live, park, requestPlacement, ensureWebview]);

  // The content box's size and the window's, while shown.
  useEffect(() => {
    if (!desktop) return;
    const onChange = () => {
      if (live.visible) requestPlacement();
    };
    const observer = new ResizeObserver(onChange);
    if (frameRef.current) observer.observe(frameRef.current);
    const stop = listenWindow("resize", onChange);
    return () => {
      observer.disconnect();
      stop();
    };
  }, [desktop, live, requestPlacement]);

  useEffect(() => {
    if (!desktop || !live.visible) return;
    const frame = requestAnimationFrame(requestPlacement);
    return () => cancelAnimationFrame(frame);
  }, [desktop, fullscreen, live, requestPlacement]);

  // Agents drive the browser of their space.
  useEffect(
    () =>
      listen("ai-control-state-changed", (payload) => {
        const command = browserCommandFor(payload, live.spaceId);
        if (!command) return;
        if (command.action === "navigate") navigate(command.url);
        else history(command.action);
      }),
    [live, navigate, history],
  );

  // Keys that reach the window (bubble phase): presses something else handled are skipped.
  useEffect(
    () =>
      listenWindow("keydown", (event) => {
        if (!live.visible) return;
        const action = browserKeyAction(event);
        if (action === "focus-address") {
          event.preventDefault();
          inputRef.current?.focus();
          inputRef.current?.select();
        } else if (action === "reload") {
          event.preventDefault();
          history("reload");
        } else if (action === "exit-fullscreen") {
          setFullscreen(false);
        }
      }),
    [live, history],
  );

  const onAddressKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      navigate(draft);
      event.currentTarget.blur();
    } else if (event.key === "Escape") {
      setDraft(current);
      event.currentTarget.blur();
    }
  };

  const retry = () => {
    setError(null);
    void ensureWebview();
  };

  const showClear = editing && draft !== "" && draft !== current;
  const secure = current.startsWith("https://");
  const iconButton =
    "inline-flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground transition-colors " +
    "hover:bg-accent hover:text-foreground disabled:opacity-40 [&_svg]:size-4";

  return (
    <div
      data-slot="browser-workspace"
      data-space-id={spaceId}
      className={mergeClassNames(
        "relative flex h-full min-h-0 w-full flex-col bg-background",
        fullscreen && "fixed inset-0 z-[1000]",
      )}
    >
      {progress.loading && (
        <div
          data-slot="browser-progress"
          className="pointer-events-none absolute top-0 left-0 z-10 h-0.5 bg-[var(--brand)] shadow-[0_0_8px_var(--brand-glow)] transition-[width] duration-100 ease-out"
          style={{ width: `${progress.progress}%` }}
        />
      )}
      <div className="flex h-11 shrink-0 items-center gap-1 border-b border-border px-2">
        <button type="button" className={iconButton} title="Back (Alt+Left)" aria-label="Back (Alt+Left)" onClick={() => history("back")}>
          <ArrowLeft />
        </button>
        <button
          type="button"
          className={iconButton}
          title="Forward (Alt+Right)"
          aria-label="Forward (Alt+Right)"
          onClick={() => history("forward")}
        >
          <ArrowRight />
        </button>
        {progress.loading ? (
          <button type="button" className={iconButton} title="Stop" aria-label="Stop" onClick={() => loader.stop()}>
            <X />
          </button>
        ) : (
          <button type="button" className={iconButton} title="Reload (Ctrl+R)" aria-label="Reload (Ctrl+R)" onClick={() => history("reload")}>
            <RotateCw />
          </button>
        )}
        <div className="flex h-8 min-w-0 flex-1 items-center gap-2 rounded-md border border-input bg-muted/40 px-2 focus-within:ring-1 focus-within:ring-ring">
          {secure ? (
            <Lock data-slot="browser-lock" className="size-3.5 shrink-0 text-muted-foreground" />
          ) : (
            <Globe data-slot="browser-globe" className="size-3.5 shrink-0 text-muted-foreground" />
          )}
          <input
            ref={inputRef}
            data-slot="browser-address"
            className="min-w-0 flex-1 bg-transparent font-mono text-xs text-foreground outline-none placeholder:text-muted-foreground"
            placeholder="https://localhost:3000"
            spellCheck={false}
            autoComplete="off"
            autoCapitalize="off"
            autoCorrect="off"
            value={editing ? draft : current}
            onChange={(e) => setDraft(e.target.value)}
            onFocus={(e) => {
              setEditing(true);
              setDraft(current);
              const input = e.currentTarget;
              requestAnimationFrame(() => input.select());
            }}
            onBlur={() => {
              setEditing(false);
              setDraft(current);
            }}
            onKeyDown={onAddressKey}
          />
          {showClear && (
            <button
              type="button"
              data-slot="browser-clear"
              className="shrink-0 text-muted-foreground hover:text-foreground [&_svg]:size-3.5"
              aria-label="Clear"
              onMouseDown={(e) => {
                e.preventDefault();
                setDraft("");
              }}
            >
              <X />
            </button>
          )}
        </div>
        <button
          type="button"
          className={iconButton}
          title="Screenshot (Ctrl+Shift+S)"
          aria-label="Screenshot"
          onClick={() => void invoke("prepare_region_screenshot").catch(ignore)}
        >
          <Camera />
        </button>
        <button
          type="button"
          className={iconButton}
          title={fullscreen ? "Exit fullscreen (Esc)" : "Fullscreen"}
          aria-label={fullscreen ? "Exit fullscreen" : "Fullscreen"}
          onClick={() => setFullscreen((f) => !f)}
        >
          {fullscreen ? <Minimize2 /> : <Maximize2 />}
        </button>
      </div>
      <div
        ref={frameRef}
        data-slot="browser-frame"
        data-webview-prefix={prefix}
        className="relative m-2 min-h-0 flex-1 overflow-hidden rounded-md border border-border bg-card"
      >
        {error !== null ? (
          <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
            <TriangleAlert className="size-6 text-amber-400" />
            <div className="text-sm font-medium text-foreground">Failed to load</div>
            <div className="max-w-md text-xs break-words whitespace-pre-wrap text-muted-foreground">{error}</div>
            <button type="button" className="mt-1 rounded-md border border-border px-3 py-1 text-xs hover:bg-accent" onClick={retry}>
              retry
            </button>
          </div>
        ) : (
          !desktop && (
            <iframe
              key={current}
              className="h-full w-full border-0 bg-white"
              src={normalizeBrowserUrl(current)}
              title={`Browser for ${spaceId}`}
              sandbox="allow-same-origin allow-scripts allow-forms allow-popups allow-downloads"
              referrerPolicy="no-referrer"
            />
          )
        )}
      </div>
    </div>
  );
}
