import { Copy, FolderOpen, Pencil, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { Tooltip } from "../kit";
import { shellQuote } from "../panes/shellQuote";
import { followPressForTextDrag } from "../panes/textDrag";
import { ageLabel, type ScreenshotInfo } from "./screenshotFiles";
import { loadThumbnail } from "./thumbnail";

const COPIED_MS = 1500;

export interface ScreenshotThumbnailProps {
  shot: ScreenshotInfo;
  onEdit: (path: string) => void;
  onReveal: (path: string) => void;
  onDelete: (path: string) => void;
}

function TileButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <Tooltip content={label} side="top">
      <button
        type="button"
        aria-label={label}
        data-tile-button
        className="flex size-6 items-center justify-center rounded bg-black/60 text-white hover:bg-black/80"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        {children}
      </button>
    </Tooltip>
  );
}

export function ScreenshotThumbnail({ shot, onEdit, onReveal, onDelete }: ScreenshotThumbnailProps) {
  const [src, setSrc] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const stopDrag = useRef<(() => void) | null>(null);

  useEffect(() => {
    let live = true;
    let url: string | null = null;
    loadThumbnail(shot.path).then(
      (u) => {
        if (live) setSrc((url = u));
        else URL.revokeObjectURL(u);
      },
      () => {},
    );
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [shot.path]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  useEffect(() => () => stopDrag.current?.(), []);

  // A press followed by a move of more than 5 px drags the quoted path toward a terminal pane.
  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    stopDrag.current?.();
    stopDrag.current = followPressForTextDrag(e.clientX, e.clientY, () => shellQuote(shot.path), () => {
      stopDrag.current = null;
    });
  };

  const copyPath = () => {
    const write = navigator.clipboard?.writeText(shot.path) ?? Promise.reject(new Error("no clipboard"));
    write.then(
      () => setCopied(true),
      (err: unknown) => console.error("[screenshot] copy path failed", err),
    );
  };

  return (
    <div
      data-screenshot-tile={shot.path}
      className="group relative h-24 cursor-grab overflow-hidden rounded-md border border-border bg-muted select-none"
      onMouseDown={onMouseDown}
    >
      {src ? (
        <img src={src} alt={shot.filename} draggable={false} className="size-full object-cover" />
      ) : (
        <div data-slot="tile-placeholder" className="size-full animate-pulse bg-muted-foreground/20" />
      )}
      <div className="absolute inset-0 bg-black/50 opacity-0 transition-opacity group-hover:opacity-100" />
      <div className="absolute top-1 right-1 flex gap-1 opacity-0 transition-opacity group-hover:opacity-100">
        <TileButton label="Edit / annotate" onClick={() => onEdit(shot.path)}>
          <Pencil className="size-3" />
        </TileButton>
        <TileButton label="Copy path" onClick={copyPath}>
          {copied ? <span className="text-[9px] font-bold">OK</span> : <Copy className="size-3" />}
        </TileButton>
        <TileButton label="Reveal in Explorer" onClick={() => onReveal(shot.path)}>
          <FolderOpen className="size-3" />
        </TileButton>
        <TileButton label="Delete" onClick={() => onDelete(shot.path)}>
          <Trash2 className="size-3" />
        </TileButton>
      </div>
      <span data-slot="tile-age" className="absolute bottom-1 left-1 rounded bg-black/60 px-1 font-mono text-[10px] text-white">
        {ageLabel(shot.created_at, Date.now())}
      </span>
    </div>
  );
}
