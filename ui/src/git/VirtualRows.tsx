// A scrolling list of rows of one height that draws only the rows in view (and a few beyond),
// so twenty thousand changed files or diff lines cost what one screenful costs.

import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { mergeClassNames } from "../kit";

const OVERSCAN = 8;

export interface VirtualRowsProps<T> {
  rows: readonly T[];
  rowHeight: number;
  renderRow: (row: T, index: number) => ReactNode;
  rowKey: (row: T, index: number) => string;
  className?: string;
  /** Content above the rows that scrolls with them (drawn always). */
  header?: ReactNode;
  /** The inner width, for rows wider than the view (the view then scrolls sideways). */
  contentMinWidth?: string;
  "data-slot"?: string;
}

/** The rows to draw for a scroll position: from `first` up to (not including) `last`. */
export function visibleRange(count: number, rowHeight: number, scrollTop: number, viewHeight: number) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + OVERSCAN);
  return { first, last };
}

export function VirtualRows<T>({ rows, rowHeight, renderRow, rowKey, className, header, contentMinWidth, ...rest }: VirtualRowsProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const headerBox = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800, headerHeight: 0 });

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const headerHeight = headerBox.current?.offsetHeight ?? 0;
    setView((v) =>
      v.top === el.scrollTop && v.height === el.clientHeight && v.headerHeight === headerHeight
        ? v
        : { top: el.scrollTop, height: el.clientHeight || v.height, headerHeight },
    );
  }, []);

  useLayoutEffect(() => {
    measure();
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);

  // A row drawn once is the same element while the rows and their drawing stay the same, so a
  // scroll step makes and compares only the rows it brings into view.
  const made = useMemo(() => new Map<number, ReactNode>(), [rows, rowHeight, renderRow, rowKey]);
  const { first, last } = visibleRange(rows.length, rowHeight, Math.max(0, view.top - view.headerHeight), view.height);
  const drawn: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    let row = made.get(i);
    if (row === undefined) {
      row = (
        <div key={rowKey(rows[i], i)} style={{ position: "absolute", top: i * rowHeight, left: 0, right: 0, height: rowHeight, contain: "layout style" }}>
          {renderRow(rows[i], i)}
        </div>
      );
      made.set(i, row);
    }
    drawn.push(row);
  }
  for (const i of made.keys()) if (i < first || i >= last) made.delete(i);
  // The list's height as its content would give it, stated rather than measured: with its size
  // contained, rows coming and going while it scrolls never lay out (and repaint) what is around it.
  const sized = { contain: "size layout paint", containIntrinsicHeight: `${view.headerHeight + rows.length * rowHeight}px` };
  return (
    <div ref={scroller} onScroll={measure} style={sized} className={mergeClassNames("min-h-0 overflow-auto", className)} data-slot={rest["data-slot"]}>
      <div style={{ minWidth: contentMinWidth }}>
        {header !== undefined && <div ref={headerBox}>{header}</div>}
        <div style={{ position: "relative", height: rows.length * rowHeight }}>{drawn}</div>
      </div>
    </div>
  );
}
