// The memory tool's lists of nodes and the panel of the selected node. Every text here comes from
// repository files or agents' notes, so it is rendered as React text only.

import { XIcon } from "lucide-react";
import { Button } from "../kit";
import type { MemoryNode, MemorySource } from "../memory";

/** "path" or "path:line" where a source names its first line. */
export function sourceText(source: MemorySource): string {
  return source.startLine ? `${source.path}:${source.startLine}` : source.path;
}

export function NodeList({ nodes, onSelect }: { nodes: readonly MemoryNode[]; onSelect: (node: MemoryNode) => void }) {
  return (
    <div data-slot="memory-node-list" className="flex flex-col gap-1.5">
      {nodes.map((node) => (
        <button
          key={node.id}
          type="button"
          data-slot="memory-node"
          onClick={() => onSelect(node)}
          className="flex w-full min-w-0 flex-col gap-1 rounded-md border border-border bg-card p-2 text-left hover:bg-accent/60"
        >
          <div className="flex w-full min-w-0 items-center gap-2">
            <span className="min-w-0 flex-1 truncate text-xs font-medium text-foreground">{node.label}</span>
            <span className="shrink-0 rounded border border-border px-1 py-px text-[10px] text-muted-foreground uppercase">{node.kind}</span>
          </div>
          {node.summary && <p className="line-clamp-3 text-[11px] whitespace-pre-line text-muted-foreground">{node.summary}</p>}
          {node.source && <span className="truncate text-xs text-muted-foreground">{sourceText(node.source)}</span>}
        </button>
      ))}
    </div>
  );
}

export function SelectedNodePanel({ node, onClose }: { node: MemoryNode; onClose: () => void }) {
  return (
    <section data-slot="memory-selected-node" className="max-h-48 shrink-0 overflow-y-auto border-t border-border bg-card px-3 py-2">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium">{node.label}</div>
          <div className="text-[10px] tracking-wide text-muted-foreground uppercase">
            {node.kind} · {node.freshness ?? "fresh"}
          </div>
        </div>
        <Button variant="ghost" size="sm" onClick={onClose}>
          <XIcon />
          Close
        </Button>
      </div>
      {node.summary && <p className="mt-1 text-xs whitespace-pre-wrap text-muted-foreground">{node.summary}</p>}
      {node.source && <div className="mt-1 font-mono text-[11px] text-muted-foreground">{sourceText(node.source)}</div>}
    </section>
  );
}
