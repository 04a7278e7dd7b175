// The way between spaces: a launcher at the middle of the left edge opens an overlay in which the
// spaces stand on an arc; scroll or drag to spin it, click a space to switch to it.

import { ChevronRightIcon, LayoutGridIcon } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { mergeClassNames } from "../kit";
import { SpaceBadge } from "../spaces/SpaceBadge";
import type { CreateSpaceResult, NewSpaceInput, Space, SpacePatch } from "../spaces/spaceModel";
import { WorkspaceManager } from "../spaces/WorkspaceManager";
import {
  ARC_RADIUS,
  CENTER_X,
  NAME_BLOCK_LEFT,
  SNAP_DELAY_MS,
  dragRotation,
  isDragMove,
  openingRotation,
  placeItem,
  scrollRotation,
  selectedIndex,
  snapRotation,
  wheelItems,
} from "./wheelGeometry";

export interface WorkspaceWheelProps {
  spaces: Space[];
  activeSpaceId: string | null;
  onSelectSpace: (id: string) => void;
  onCreateSpace: (input: NewSpaceInput) => Promise<CreateSpaceResult>;
  onTogglePin: (id: string) => void;
  onDeleteSpace: (id: string) => void | Promise<void>;
  onUpdateSpace: (id: string, patch: SpacePatch) => void;
  onOverlayOpenChange?: (open: boolean) => void;
}

const ITEM_SIZE = 64;

export function WorkspaceWheel(props: WorkspaceWheelProps) {
  const { spaces, activeSpaceId, onSelectSpace, onOverlayOpenChange } = props;
  const [open, setOpen] = useState(false);
  const [managerOpen, setManagerOpen] = useState(false);
  const [rotation, setRotation] = useState(0);
  const [dragging, setDragging] = useState(false);
  const moved = useRef(false);
  const lastY = useRef(0);
  const snapTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const items = wheelItems(spaces);
  const n = items.length;
  const selected = selectedIndex(rotation, n);
  const selectedSpace = selected === null ? null : items[selected];

  const report = useRef(onOverlayOpenChange);
  report.current = onOverlayOpenChange;
  useEffect(() => {
    report.current?.(open || managerOpen);
  }, [open, managerOpen]);

  const cancelSnap = () => {
    if (snapTimer.current !== null) clearTimeout(snapTimer.current);
    snapTimer.current = null;
  };
  useEffect(() => cancelSnap, []);

  const openWheel = () => {
    setRotation(openingRotation(items.map((s) => s.id), activeSpaceId));
    setOpen(true);
  };
  const closeWheel = () => {
    cancelSnap();
    setDragging(false);
    setOpen(false);
  };

  // Escape closes, heard only while the wheel is open.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeWheel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  // While dragging, the whole window's pointer moves turn the arc.
  useEffect(() => {
    if (!dragging) return;
    const onMove = (e: PointerEvent) => {
      const dy = e.clientY - lastY.current;
      if (isDragMove(dy)) moved.current = true;
      lastY.current = e.clientY;
      setRotation((r) => dragRotation(r, dy, n));
    };
    const onEnd = () => {
      setDragging(false);
      setRotation((r) => snapRotation(r, n));
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onEnd);
      window.removeEventListener("pointercancel", onEnd);
    };
  }, [dragging, n]);

  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    cancelSnap();
    moved.current = false;
    lastY.current = e.clientY;
    setDragging(true);
  };

  const onWheel = (e: React.WheelEvent) => {
    setRotation((r) => scrollRotation(r, e.deltaY, n));
    cancelSnap();
    snapTimer.current = setTimeout(() => {
      snapTimer.current = null;
      setRotation((r) => snapRotation(r, n));
    }, SNAP_DELAY_MS);
  };

  const transition = dragging ? "none" : "transform 200ms ease-out, opacity 200ms ease-out, width 200ms ease-out, height 200ms ease-out";

  return (
    <>
      {!open && (
        <div
          data-slot="wheel-launcher"
          className="group fixed top-1/2 left-0 z-40 h-56 w-8 -translate-y-1/2"
        >
          <div className="pointer-events-none absolute top-1/2 -left-4 h-36 w-9 -translate-y-1/2 rounded-full bg-[#22c55e]/25 blur-md transition-opacity duration-300 group-hover:opacity-0" />
          <button
            type="button"
            aria-label="Open workspace wheel"
            onClick={openWheel}
            className="absolute top-1/2 -left-12 flex size-24 -translate-x-3 -translate-y-1/2 items-center justify-end rounded-full bg-gradient-to-br from-[#4ade80] to-[#16a34a] pr-3 text-white opacity-0 transition-all duration-200 group-hover:translate-x-0 group-hover:opacity-100 focus-visible:translate-x-0 focus-visible:opacity-100"
          >
            <ChevronRightIcon className="size-5" />
          </button>
        </div>
      )}

      {open && (
        <div
          data-slot="wheel-overlay"
          className="fixed inset-0 z-[60] select-none"
          onPointerDown={onPointerDown}
          onWheel={onWheel}
        >
          <div
            data-slot="wheel-backdrop"
            className="absolute inset-0 bg-background/80 backdrop-blur-[2px]"
            onClick={() => {
              if (!moved.current) closeWheel();
            }}
          />
          <div
            className="pointer-events-none absolute top-1/2 rounded-full border border-dashed border-muted-foreground/20"
            style={{ left: CENTER_X - ARC_RADIUS, width: ARC_RADIUS * 2, height: ARC_RADIUS * 2, transform: "translateY(-50%)" }}
          />
          <button
            type="button"
            data-slot="wheel-manager"
            aria-label="Open workspace manager"
            onClick={() => {
              if (moved.current) return;
              closeWheel();
              setManagerOpen(true);
            }}
            className="absolute top-1/2 left-6 flex size-28 -translate-y-1/2 flex-col items-center justify-center gap-1.5 rounded-full border border-border bg-card/95 text-foreground shadow-lg"
          >
            <LayoutGridIcon className="size-5" />
            <span className="text-[9px] leading-tight font-bold tracking-widest uppercase">
              Workspace
              <br />
              Manager
            </span>
          </button>

          {items.map((space, i) => {
            const isSelected = i === selected;
            const p = placeItem(i, rotation, isSelected);
            if (!p) return null;
            const size = ITEM_SIZE * p.scale;
            const style: CSSProperties = {
              left: 0,
              top: "50%",
              width: size,
              height: size,
              opacity: p.opacity,
              transform: `translate(${p.x - size / 2}px, ${p.y - size / 2}px)`,
              transition,
            };
            return (
              <button
                key={space.id}
                type="button"
                data-slot="wheel-item"
                data-space-id={space.id}
                data-selected={isSelected || undefined}
                title={space.name}
                aria-label={space.name}
                style={style}
                className={mergeClassNames(
                  "absolute rounded-2xl",
                  isSelected && "shadow-[0_0_24px_#22c55e80] ring-2 ring-white/30",
                )}
                onClick={() => {
                  if (moved.current) return;
                  onSelectSpace(space.id);
                  closeWheel();
                }}
              >
                <SpaceBadge
                  name={space.name}
                  hue={space.hue}
                  iconDataUrl={space.iconDataUrl}
                  size={ITEM_SIZE}
                  radius={16}
                  fontSize={20}
                  style={{ transform: `scale(${p.scale})`, transformOrigin: "top left", transition }}
                />
              </button>
            );
          })}

          <div className="pointer-events-none absolute top-1/2 -translate-y-1/2" style={{ left: NAME_BLOCK_LEFT }} data-slot="wheel-name">
            {selectedSpace ? (
              <>
                <div className="text-[10px] font-bold tracking-[0.2em] text-muted-foreground uppercase">
                  {selectedSpace.id === activeSpaceId ? "Active space" : "Switch to"}
                </div>
                <div className="text-3xl font-bold">{selectedSpace.name}</div>
                <div className="mt-1 text-xs text-muted-foreground">Drag or scroll to spin the wheel</div>
              </>
            ) : (
              <>
                <div className="text-sm text-muted-foreground">No spaces yet</div>
                <div className="text-xs text-muted-foreground">Open the Workspace Manager to create one</div>
              </>
            )}
          </div>
        </div>
      )}

      <WorkspaceManager
        open={managerOpen}
        onOpenChange={setManagerOpen}
        spaces={spaces}
        onCreate={props.onCreateSpace}
        onTogglePin={props.onTogglePin}
        onDelete={props.onDeleteSpace}
        onUpdate={props.onUpdateSpace}
      />
    </>
  );
}
