// Draws a space's layout tree: terminal panes side by side and stacked, with splitters.

import { useRef } from "react";
import { PaneSplitter } from "./PaneSplitter";
import { PaneView } from "./PaneView";
import { clampRatio, listTerminalIds, type DropZone, type Pane, type SplitDirection, type SplitPane } from "./paneTree";

export interface PaneGridProps {
  pane: Pane;
  spaceId: string;
  activeId: string | null;
  draggingId: string | null;
  dragOver: { targetId: string; zone: DropZone } | null;
  maximizedId: string | null;
  workdir?: string | null;
  onActivate: (id: string) => void;
  onSplit: (id: string, direction: SplitDirection) => void;
  onClose: (id: string) => void;
  onRatio: (splitId: string, ratio: number) => void;
  onDragStart: (id: string) => void;
  onMaximize: (id: string | null) => void;
}

export function PaneGrid(props: PaneGridProps) {
  // A maximised id that left the layout hides nothing.
  const maximizedId =
    props.maximizedId && listTerminalIds(props.pane).includes(props.maximizedId) ? props.maximizedId : null;
  return (
    <div data-pane-grid={props.spaceId} className="relative h-full w-full min-h-0 min-w-0 overflow-hidden">
      <PaneNode {...props} node={props.pane} maximizedId={maximizedId} />
    </div>
  );
}

function PaneNode(props: PaneGridProps & { node: Pane }) {
  const { node } = props;
  if (node.type === "terminal") {
    return (
      <PaneView
        key={node.id}
        pane={node}
        spaceId={props.spaceId}
        isActive={props.activeId === node.id}
        isDragging={props.draggingId === node.id}
        dropZone={props.dragOver?.targetId === node.id ? props.dragOver.zone : null}
        maximizedId={props.maximizedId}
        workdir={props.workdir}
        onActivate={props.onActivate}
        onSplit={props.onSplit}
        onClose={props.onClose}
        onDragStart={props.onDragStart}
        onMaximize={props.onMaximize}
      />
    );
  }
  return <SplitView key={node.id} {...props} node={node} />;
}

function SplitView(props: PaneGridProps & { node: SplitPane }) {
  const { node } = props;
  const ref = useRef<HTMLDivElement>(null);
  const ratio = useRef(node.ratio);
  ratio.current = node.ratio;
  const onDelta = (pixels: number) => {
    const el = ref.current;
    if (!el) return;
    const size = node.direction === "h" ? el.clientWidth : el.clientHeight;
    if (size === 0) return;
    ratio.current = clampRatio(ratio.current + pixels / size);
    props.onRatio(node.id, ratio.current);
  };
  // Children are not positioned, so a maximised pane deep inside covers the whole grid.
  return (
    <div
      ref={ref}
      data-split-id={node.id}
      className={`flex h-full w-full min-h-0 min-w-0 ${node.direction === "h" ? "flex-row" : "flex-col"}`}
    >
      <div className="min-h-0 min-w-0 overflow-hidden" style={{ flex: `${node.ratio} 1 0px` }}>
        <PaneNode key={node.first.id} {...props} node={node.first} />
      </div>
      <PaneSplitter direction={node.direction} onDelta={onDelta} />
      <div className="min-h-0 min-w-0 overflow-hidden" style={{ flex: `${1 - node.ratio} 1 0px` }}>
        <PaneNode key={node.second.id} {...props} node={node.second} />
      </div>
    </div>
  );
}
