import { useEffect, useRef, useState } from "react";
import type { SplitDirection } from "./paneTree";

export interface PaneSplitterProps {
  direction: SplitDirection;
  /** The distance in pixels along the direction since the previous move. */
  onDelta: (pixels: number) => void;
}

/** The bar between the two halves of a split; dragging it reports distances. */
export function PaneSplitter({ direction, onDelta }: PaneSplitterProps) {
  const [dragging, setDragging] = useState(false);
  const last = useRef(0);
  const onDeltaRef = useRef(onDelta);
  onDeltaRef.current = onDelta;
  const cursor = direction === "h" ? "col-resize" : "row-resize";

  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const pos = direction === "h" ? e.clientX : e.clientY;
      const delta = pos - last.current;
      last.current = pos;
      if (delta !== 0) onDeltaRef.current(delta);
    };
    const up = () => setDragging(false);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [dragging, direction]);

  return (
    <>
      <div
        role="separator"
        aria-orientation={direction === "h" ? "vertical" : "horizontal"}
        data-splitter={direction}
        style={{ cursor }}
        className={
          direction === "h"
            ? "w-[2px] shrink-0 bg-border transition-[width] hover:w-[3px] hover:bg-brand/60"
            : "h-[2px] shrink-0 bg-border transition-[height] hover:h-[3px] hover:bg-brand/60"
        }
        onMouseDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          e.stopPropagation();
          last.current = direction === "h" ? e.clientX : e.clientY;
          setDragging(true);
        }}
      />
      {dragging && <div data-splitter-overlay className="fixed inset-0 z-[100]" style={{ cursor }} />}
    </>
  );
}
