// The memory map: the first nodes of a graph on rings around the first one, with their edges, in a
// 640 by 480 drawing that the user pans, zooms and picks nodes from. Labels are drawn as SVG text.

import { MinusIcon, RotateCcwIcon, PlusIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import type { MemoryGraph, MemoryNode } from "../memory";
import {
  GRAPH_HEIGHT,
  GRAPH_WIDTH,
  INITIAL_VIEW,
  kindColour,
  MAX_SHOWN_NODES,
  ringLayout,
  wheelScale,
  zoomTo,
  ZOOM_STEP,
  type ViewTransform,
} from "./memoryView";

export interface MemoryGraphViewProps {
  graph: MemoryGraph;
  selectedId?: string;
  onSelect: (node: MemoryNode) => void;
}

const LABEL_CHARS = 25;

export function MemoryGraphView({ graph, selectedId, onSelect }: MemoryGraphViewProps) {
  const [view, setView] = useState<ViewTransform>(INITIAL_VIEW);
  const [hovered, setHovered] = useState(false);
  const svgRef = useRef<SVGSVGElement | null>(null);
  const pan = useRef<{ pointerId: number; x: number; y: number } | null>(null);

  const shown = useMemo(() => graph.nodes.slice(0, MAX_SHOWN_NODES), [graph.nodes]);
  const positions = useMemo(() => {
    const points = ringLayout(shown.length);
    return new Map(shown.map((n, i) => [n.id, points[i]]));
  }, [shown]);
  const edges = useMemo(() => graph.edges.filter((e) => positions.has(e.source) && positions.has(e.target)), [graph.edges, positions]);

  // The wheel zooms the map, never the page: only a listener that is not passive may prevent that.
  const hasNodes = shown.length > 0;
  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const rect = svg.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) return;
      const anchor = {
        x: ((e.clientX - rect.left) * GRAPH_WIDTH) / rect.width,
        y: ((e.clientY - rect.top) * GRAPH_HEIGHT) / rect.height,
      };
      setView((v) => zoomTo(v, wheelScale(v.scale, e.deltaY), anchor));
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, [hasNodes]);

  if (!hasNodes) {
    return (
      <div data-slot="memory-graph" className="flex h-40 items-center justify-center rounded-md border border-dashed border-border text-xs text-muted-foreground">
        No graph data yet.
      </div>
    );
  }

  const zoomBy = (factor: number) => setView((v) => zoomTo(v, v.scale * factor));
  const reset = () => setView(INITIAL_VIEW);

  const onPointerDown = (e: PointerEvent<SVGSVGElement>) => {
    if (e.button !== 0 || (e.target as Element).closest("[data-node-id]")) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    pan.current = { pointerId: e.pointerId, x: e.clientX, y: e.clientY };
  };
  const onPointerMove = (e: PointerEvent<SVGSVGElement>) => {
    const from = pan.current;
    if (!from || from.pointerId !== e.pointerId) return;
    const rect = e.currentTarget.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return;
    const dx = ((e.clientX - from.x) * GRAPH_WIDTH) / rect.width;
    const dy = ((e.clientY - from.y) * GRAPH_HEIGHT) / rect.height;
    pan.current = { pointerId: e.pointerId, x: e.clientX, y: e.clientY };
    setView((v) => ({ ...v, x: v.x + dx, y: v.y + dy }));
  };
  const endPan = (e: PointerEvent<SVGSVGElement>) => {
    if (pan.current?.pointerId !== e.pointerId) return;
    pan.current = null;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };
  const onKeyDown = (e: KeyboardEvent<SVGSVGElement>) => {
    if (e.key === "+" || e.key === "=") zoomBy(ZOOM_STEP);
    else if (e.key === "-") zoomBy(1 / ZOOM_STEP);
    else if (e.key === "0") reset();
    else return;
    e.preventDefault();
  };

  return (
    <div
      data-slot="memory-graph"
      className="relative overflow-hidden rounded-md border border-border bg-card"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
    >
      <svg
        ref={svgRef}
        role="group"
        aria-label="Interactive codebase knowledge graph"
        tabIndex={0}
        viewBox={`0 0 ${GRAPH_WIDTH} ${GRAPH_HEIGHT}`}
        className="block w-full cursor-grab touch-none outline-none select-none focus-visible:ring-2 focus-visible:ring-ring"
        style={{ aspectRatio: `${GRAPH_WIDTH} / ${GRAPH_HEIGHT}` }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endPan}
        onPointerCancel={endPan}
        onDoubleClick={reset}
        onKeyDown={onKeyDown}
      >
        <g transform={`translate(${view.x} ${view.y}) scale(${view.scale})`}>
          {edges.map((edge) => {
            const a = positions.get(edge.source)!;
            const b = positions.get(edge.target)!;
            return (
              <g key={edge.id} data-edge-id={edge.id}>
                <line x1={a.x} y1={a.y} x2={b.x} y2={b.y} stroke="currentColor" strokeOpacity={0.35} strokeWidth={1} className="text-muted-foreground" />
                <text x={(a.x + b.x) / 2} y={(a.y + b.y) / 2 - 3} textAnchor="middle" fontSize={9} className="fill-muted-foreground">
                  {edge.kind}
                </text>
              </g>
            );
          })}
          {shown.map((node) => {
            const at = positions.get(node.id)!;
            const selected = node.id === selectedId;
            return (
              <g
                key={node.id}
                data-node-id={node.id}
                role="button"
                tabIndex={0}
                aria-label={node.label}
                className="cursor-pointer outline-none"
                onClick={() => onSelect(node)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" && e.key !== " ") return;
                  e.preventDefault();
                  e.stopPropagation();
                  onSelect(node);
                }}
              >
                <circle
                  cx={at.x}
                  cy={at.y}
                  r={selected ? 24 : 19}
                  fill={kindColour(node.kind)}
                  fillOpacity={node.freshness === "stale" ? 0.35 : 0.82}
                  stroke={selected ? "#ffffff" : "none"}
                  strokeWidth={selected ? 2 : 0}
                />
                <text x={at.x} y={at.y + 33} textAnchor="middle" fontSize={11} fontWeight={selected ? 700 : 400} className="fill-foreground">
                  {node.label.slice(0, LABEL_CHARS)}
                </text>
              </g>
            );
          })}
        </g>
      </svg>
      <div className="absolute top-2 right-2 flex gap-1">
        <GraphButton label="Zoom out" onClick={() => zoomBy(1 / ZOOM_STEP)}>
          <MinusIcon />
        </GraphButton>
        <GraphButton label="Reset graph view" onClick={reset}>
          <RotateCcwIcon />
        </GraphButton>
        <GraphButton label="Zoom in" onClick={() => zoomBy(ZOOM_STEP)}>
          <PlusIcon />
        </GraphButton>
      </div>
      {hovered && (
        <div data-slot="memory-graph-hint" className="pointer-events-none absolute bottom-2 left-2 rounded bg-background/80 px-2 py-1 text-[11px] text-muted-foreground">
          Drag to move · scroll to zoom · {Math.round(view.scale * 100)}%
        </div>
      )}
    </div>
  );
}

function GraphButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className="flex size-7 items-center justify-center rounded-md border border-border bg-background/90 text-foreground hover:bg-accent [&_svg]:size-3.5"
    >
      {children}
    </button>
  );
}
