// A scrolling list of fixed-height rows of which only those in sight (and a few around) are drawn,
// so a folder of tens of thousands of entries opens at once.

import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { windowOf } from "./fileTree";

export interface WindowedRowsProps {
  count: number;
  rowHeight: number;
  renderRow: (index: number) => ReactNode;
  className?: string;
  children?: ReactNode;
}

export function WindowedRows({ count, rowHeight, renderRow, className, children }: WindowedRowsProps) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight || 800 });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const { first, last } = windowOf(view.top, view.height, rowHeight, count);
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) rows.push(renderRow(i));
  return (
    <div
      ref={box}
      className={className}
      style={{ overflowY: "auto" }}
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight || 800 })}
    >
      <div style={{ position: "relative", height: count * rowHeight }}>
        <div style={{ position: "absolute", top: first * rowHeight, left: 0, right: 0 }}>{rows}</div>
      </div>
      {children}
    </div>
  );
}
