import { Camera, FolderOpen } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Tooltip } from "../kit";
import { invoke, listen, revealItemInDir } from "../platform";
import { AnnotationEditor } from "./AnnotationEditor";
import { ScreenshotThumbnail } from "./ScreenshotThumbnail";
import { deleteScreenshot, listScreenshots, openScreenshotsFolder, type ScreenshotInfo } from "./screenshotFiles";
import { displayShortcut, matchesShortcut } from "./shortcut";
import { useGlobalShortcut } from "./useGlobalShortcut";
import { useShortcutSetting } from "./useShortcutSetting";

export interface ScreenshotPanelProps {
  onOpenChange: (open: boolean) => void;
  /** Distance from the window's right edge, so the button stays clear of an open tool panel. */
  rightOffset?: number;
}

const GREEN = "#22c55e";

/**
 * The floating screenshots button with its panel of the newest screenshots. It starts region
 * capture from its button, from the shortcut pressed in the page and from the global shortcut; a
 * capture in progress ignores further starts until the overlays report a save or a cancel.
 */
export function ScreenshotPanel({ onOpenChange, rightOffset = 16 }: ScreenshotPanelProps) {
  const [open, setOpen] = useState(false);
  const [shots, setShots] = useState<ScreenshotInfo[]>([]);
  const [waiting, setWaiting] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [refreshCount, setRefreshCount] = useState(0);
  const pending = useRef(false);
  const container = useRef<HTMLDivElement>(null);
  const shortcut = useShortcutSetting();
  const shown = displayShortcut(shortcut);

  const onOpenChangeRef = useRef(onOpenChange);
  onOpenChangeRef.current = onOpenChange;
  const firstReport = useRef(true);
  useEffect(() => {
    if (firstReport.current && !open) {
      firstReport.current = false;
      return;
    }
    firstReport.current = false;
    onOpenChangeRef.current(open);
  }, [open]);

  const refresh = useCallback(() => {
    listScreenshots().then(setShots, () => {});
  }, []);

  const settle = useCallback(() => {
    pending.current = false;
    setWaiting(false);
  }, []);

  const capture = useCallback(() => {
    if (pending.current) return;
    pending.current = true;
    setWaiting(true);
    invoke("prepare_region_screenshot").catch(settle);
  }, [settle]);

  useEffect(() => {
    const offSaved = listen("screenshot-saved", () => {
      settle();
      refresh();
      setOpen(true);
    });
    const offCancelled = listen("screenshot-cancelled", settle);
    return () => {
      offSaved();
      offCancelled();
    };
  }, [refresh, settle]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!matchesShortcut(shortcut, e)) return;
      e.preventDefault();
      capture();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcut, capture]);

  useGlobalShortcut(shortcut, capture);

  useEffect(() => {
    if (open) refresh();
  }, [open, refresh]);

  // While open, a press anywhere outside the button, the panel and the editor closes the panel.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (e.target instanceof Node && container.current?.contains(e.target)) return;
      setOpen(false);
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [open]);

  const remove = (path: string) => {
    deleteScreenshot(path).then(
      () => setShots((list) => list.filter((s) => s.path !== path)),
      (err: unknown) => console.error("[screenshot] delete failed", err),
    );
  };

  const reveal = (path: string) => {
    revealItemInDir(path).catch((err: unknown) => console.error("[screenshot] reveal in folder failed", err));
  };

  const openFolder = () => {
    openScreenshotsFolder().catch((err: unknown) => console.error("[screenshot] open folder failed", err));
  };

  return (
    <div ref={container} data-slot="screenshot-panel" className="fixed bottom-4 z-40" style={{ right: rightOffset }}>
      {open && (
        <div data-slot="screenshot-list" className="absolute right-0 bottom-12 flex w-72 flex-col overflow-hidden rounded-lg border border-border bg-popover text-popover-foreground shadow-xl">
          <div className="flex items-center gap-2 border-b border-border px-3 py-2">
            <span className="font-mono text-xs font-semibold">screenshots</span>
            <span className="flex-1 truncate text-[10px] text-muted-foreground">drag to agent - copy path</span>
            <Tooltip content="Open screenshots folder">
              <button
                type="button"
                aria-label="Open screenshots folder"
                className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
                onClick={openFolder}
              >
                <FolderOpen className="size-3.5" />
              </button>
            </Tooltip>
          </div>
          <div className="max-h-80 overflow-y-auto p-2">
            {shots.length === 0 ? (
              <div className="py-6 text-center text-xs text-muted-foreground">no screenshots yet</div>
            ) : (
              <div className="grid grid-cols-2 gap-1.5">
                {shots.map((s) => (
                  <ScreenshotThumbnail
                    key={`${s.path}#${refreshCount}`}
                    shot={s}
                    onEdit={setEditing}
                    onReveal={reveal}
                    onDelete={remove}
                  />
                ))}
              </div>
            )}
          </div>
          <button
            type="button"
            disabled={waiting}
            className="w-full border-t border-border px-3 py-2 font-mono text-xs whitespace-pre disabled:cursor-default"
            style={{ color: GREEN, background: "rgba(34,197,94,0.08)" }}
            onClick={capture}
          >
            {waiting ? "waiting for selection..." : `select region  ${shown}`}
          </button>
        </div>
      )}
      <Tooltip content={`Screenshots (${shown})`} side="left">
        <button
          type="button"
          aria-label={`Screenshots (${shown})`}
          data-waiting={waiting || undefined}
          className={
            "flex size-10 items-center justify-center rounded-full border shadow-lg transition-colors " +
            (waiting ? "animate-pulse" : "border-border bg-popover text-muted-foreground hover:text-foreground")
          }
          style={waiting ? { borderColor: GREEN, background: "rgba(34,197,94,0.15)", color: GREEN } : undefined}
          onClick={() => setOpen((o) => !o)}
        >
          <Camera className="size-4" />
        </button>
      </Tooltip>
      {editing !== null && (
        <AnnotationEditor
          path={editing}
          onSaved={() => {
            setRefreshCount((n) => n + 1);
            refresh();
          }}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
