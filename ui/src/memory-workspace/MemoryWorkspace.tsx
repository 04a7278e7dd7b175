// The Memory tool of a space: searches the space's code memory, builds context packets for a task,
// browses the map of its graph, lists the recorded decisions and handoffs, and shows, rebuilds or
// clears the index. It works only while shown; each "memory-updated" event reloads what is open.

import { AlertCircleIcon, BrainIcon, Loader2Icon, RefreshCwIcon, SearchIcon, Trash2Icon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Button, Input, mergeClassNames, useConfirm } from "../kit";
import { errorText, memoryApi, type ContextPacket, type MemoryGraph, type MemoryNode, type MemoryStatus } from "../memory";
import { listen } from "../platform";
import { MemoryGraphView } from "./MemoryGraphView";
import { ALL_KINDS, formatBytes, kindColour, NODE_KINDS, toggleKind } from "./memoryView";
import { NodeList, SelectedNodePanel, sourceText } from "./NodeList";

export interface MemoryWorkspaceProps {
  spaceId: string;
  workdir?: string;
  enabled?: boolean;
}

type Tab = "search" | "context" | "graph" | "decisions" | "handoffs" | "status";
type Loaded = "status" | "graph" | "decisions" | "handoffs";

const TABS: { id: Tab; label: string }[] = [
  { id: "search", label: "Search" },
  { id: "context", label: "Context" },
  { id: "graph", label: "Map" },
  { id: "decisions", label: "Decisions" },
  { id: "handoffs", label: "Handoffs" },
  { id: "status", label: "Status" },
];

const EMPTY_GRAPH: MemoryGraph = { nodes: [], edges: [] };

export function MemoryWorkspace({ spaceId, workdir, enabled = true }: MemoryWorkspaceProps) {
  const confirm = useConfirm();
  const [tab, setTab] = useState<Tab>("search");
  const [status, setStatus] = useState<MemoryStatus | null>(null);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<MemoryNode[]>([]);
  const [task, setTask] = useState("");
  const [budget, setBudget] = useState("3000");
  const [packet, setPacket] = useState<ContextPacket | null>(null);
  const [graph, setGraph] = useState<MemoryGraph>(EMPTY_GRAPH);
  const [filters, setFilters] = useState<string[]>([...ALL_KINDS]);
  const [decisions, setDecisions] = useState<MemoryNode[]>([]);
  const [handoffs, setHandoffs] = useState<MemoryNode[]>([]);
  const [selected, setSelected] = useState<MemoryNode | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const selectedId = selected?.id;

  // Answers may come back out of order: of each kind of load, only the latest request's answer counts.
  const tickets = useRef<Record<Loaded, number>>({ status: 0, graph: 0, decisions: 0, handoffs: 0 });
  const take = (kind: Loaded) => ++tickets.current[kind];
  const isLatest = (kind: Loaded, ticket: number) => tickets.current[kind] === ticket;

  const loadStatus = useCallback(async () => {
    const ticket = take("status");
    try {
      const next = await memoryApi.status(spaceId, workdir);
      if (!isLatest("status", ticket)) return;
      setStatus(next);
      setError("");
    } catch (e) {
      if (isLatest("status", ticket)) setError(errorText(e));
    }
  }, [spaceId, workdir]);

  const loadGraph = useCallback(async () => {
    const ticket = take("graph");
    try {
      const next = await memoryApi.graph(spaceId, workdir, filters, selectedId);
      if (!isLatest("graph", ticket)) return;
      setGraph(next);
      setError("");
    } catch (e) {
      if (isLatest("graph", ticket)) setError(errorText(e));
    }
  }, [spaceId, workdir, filters, selectedId]);

  const loadList = useCallback(
    async (which: "decisions" | "handoffs") => {
      const ticket = take(which);
      try {
        const nodes = await (which === "decisions" ? memoryApi.decisions(spaceId, workdir) : memoryApi.handoffs(spaceId, workdir));
        if (isLatest(which, ticket)) (which === "decisions" ? setDecisions : setHandoffs)(nodes);
      } catch (e) {
        if (isLatest(which, ticket)) setError(errorText(e));
      }
    },
    [spaceId, workdir],
  );

  /** Loads what the open tab shows from the index: the map or a list of notes. */
  const loadTab = useCallback(
    (open: Tab) => {
      if (open === "graph") void loadGraph();
      else if (open === "decisions" || open === "handoffs") void loadList(open);
    },
    [loadGraph, loadList],
  );

  useEffect(() => {
    if (enabled) void loadStatus();
  }, [enabled, loadStatus]);

  useEffect(() => {
    if (enabled) loadTab(tab);
  }, [enabled, tab, loadTab]);

  // Any space's update reloads the status and the open tab's content.
  const onUpdated = useRef(() => {});
  onUpdated.current = () => {
    void loadStatus();
    loadTab(tab);
  };
  useEffect(() => {
    if (!enabled) return;
    return listen("memory-updated", () => onUpdated.current());
  }, [enabled]);

  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const search = (e?: FormEvent) => {
    e?.preventDefault();
    const text = query.trim();
    if (!text || busy) return;
    void act(async () => {
      setResults(await memoryApi.search(spaceId, workdir, text, 30));
      setError("");
    });
  };

  const buildContext = () => {
    const text = task.trim();
    if (!text || busy) return;
    void act(async () => {
      const next = await memoryApi.context(spaceId, workdir, text, Number(budget));
      setPacket(next);
      if (next.graph) {
        take("graph");
        setGraph(next.graph);
      }
      setError("");
    });
  };

  const rebuild = () =>
    void act(async () => {
      await memoryApi.refresh(spaceId, workdir);
      await loadStatus();
    });

  const clear = async () => {
    const ok = await confirm({
      title: "Clear memory index",
      description: "Clear the complete memory index for this workspace? This cannot be undone.",
      confirmLabel: "Clear",
      destructive: true,
    });
    if (!ok) return;
    await act(async () => {
      await memoryApi.clear(spaceId, workdir);
      setResults([]);
      take("graph");
      setGraph(EMPTY_GRAPH);
      setPacket(null);
      setDecisions([]);
      setHandoffs([]);
      await loadStatus();
      loadTab(tab);
    });
  };

  const indexing = status?.state === "indexing";
  const dotClass = indexing ? "animate-pulse bg-amber-500" : error ? "bg-destructive" : "bg-emerald-500";

  let body: ReactNode;
  switch (tab) {
    case "search":
      body = (
        <div className="flex flex-col gap-3">
          <form className="flex gap-2" onSubmit={search}>
            <Input value={query} onChange={(e) => setQuery(e.target.value)} placeholder="Search files, symbols, decisions…" className="h-8 text-xs" />
            <Button type="submit" size="sm" aria-label="Search" disabled={busy || !query.trim()}>
              <SearchIcon />
            </Button>
          </form>
          {results.length > 0 ? <NodeList nodes={results} onSelect={setSelected} /> : <Hint>Search the shared codebase memory.</Hint>}
        </div>
      );
      break;
    case "context":
      body = (
        <div className="flex flex-col gap-3">
          <textarea
            value={task}
            onChange={(e) => setTask(e.target.value)}
            placeholder="Describe the task the agent is about to solve…"
            rows={4}
            className="w-full resize-y rounded-md border border-input bg-input/30 px-3 py-2 text-xs text-foreground outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring"
          />
          <div className="flex items-center gap-2">
            <label className="flex items-center gap-2 text-xs text-muted-foreground">
              Token budget
              <Input type="number" min={500} max={12000} step={500} value={budget} onChange={(e) => setBudget(e.target.value)} className="h-8 w-24 text-xs" />
            </label>
            <Button size="sm" className="ml-auto" disabled={busy || !task.trim()} onClick={buildContext}>
              {busy && <Loader2Icon className="animate-spin" />}
              Build context
            </Button>
          </div>
          {packet ? (
            <div data-slot="memory-packet" className="flex flex-col gap-1 rounded-md border border-border bg-card p-3 text-xs">
              <div className="font-medium">{packet.summary || "Context packet ready."}</div>
              {packet.files.map((file, i) => (
                <div key={i} className="truncate font-mono text-[11px] text-muted-foreground">
                  {sourceText(file)}
                </div>
              ))}
            </div>
          ) : (
            <Hint>Create a focused context packet instead of scanning the repository.</Hint>
          )}
        </div>
      );
      break;
    case "graph":
      body = (
        <div className="flex flex-col gap-3">
          <div className="flex flex-wrap gap-1.5" role="group" aria-label="Node kinds">
            {NODE_KINDS.map(({ kind }) => {
              const on = filters.includes(kind);
              return (
                <button
                  key={kind}
                  type="button"
                  aria-pressed={on}
                  onClick={() => setFilters((f) => toggleKind(f, kind))}
                  className={mergeClassNames(
                    "flex items-center gap-1.5 rounded-full border px-2 py-0.5 text-[11px]",
                    on ? "border-foreground/40 bg-accent text-foreground" : "border-border text-muted-foreground opacity-60",
                  )}
                >
                  <span className="size-2 rounded-full" style={{ backgroundColor: kindColour(kind) }} />
                  {kind}
                </button>
              );
            })}
          </div>
          <MemoryGraphView graph={graph} selectedId={selectedId} onSelect={setSelected} />
        </div>
      );
      break;
    case "decisions":
      body = decisions.length > 0 ? <NodeList nodes={decisions} onSelect={setSelected} /> : <Hint>No architecture decisions recorded yet.</Hint>;
      break;
    case "handoffs":
      body = handoffs.length > 0 ? <NodeList nodes={handoffs} onSelect={setSelected} /> : <Hint>No agent handoffs recorded yet.</Hint>;
      break;
    case "status":
      body = (
        <div className="flex flex-col gap-3">
          <div className="grid grid-cols-2 gap-2">
            <Tile label="Files" value={status?.indexedFiles} />
            <Tile label="Symbols" value={status?.symbols} />
            <Tile label="Nodes" value={status?.nodes} />
            <Tile label="Database" value={formatBytes(status?.databaseBytes)} />
          </div>
          <div className="flex flex-col gap-1 text-xs text-muted-foreground">
            <div>Branch: {status?.branch ?? "—"}</div>
            <div>Commit: {status?.commit ? status.commit.slice(0, 12) : "—"}</div>
            <div>Last indexed: {status?.lastIndexedAt != null ? new Date(status.lastIndexedAt).toLocaleString() : "Never"}</div>
          </div>
          <div className="flex gap-2">
            <Button variant="outline" size="sm" disabled={busy} onClick={rebuild}>
              <RefreshCwIcon className={mergeClassNames(busy && "animate-spin")} />
              Rebuild
            </Button>
            <Button variant="destructive" size="sm" disabled={busy} onClick={() => void clear()}>
              <Trash2Icon />
              Clear
            </Button>
          </div>
        </div>
      );
      break;
  }

  return (
    <div data-slot="memory-workspace" className="flex h-full flex-col overflow-hidden bg-background text-foreground">
      <header className="flex shrink-0 items-center gap-2 border-b border-border px-3 py-2">
        <BrainIcon className="size-4 text-primary" />
        <h2 className="text-sm font-semibold">DAVevaza</h2>
        <div className="ml-auto flex items-center gap-1.5 text-xs text-muted-foreground">
          <span data-slot="memory-state-dot" className={mergeClassNames("size-2 rounded-full", dotClass)} />
          <span data-slot="memory-state">{status?.state ?? "ready"}</span>
        </div>
      </header>
      <nav role="tablist" className="flex shrink-0 gap-0.5 overflow-x-auto border-b border-border px-2 py-1">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            onClick={() => setTab(t.id)}
            className={mergeClassNames(
              "rounded-md px-2 py-1 text-xs whitespace-nowrap",
              tab === t.id ? "bg-accent font-medium text-foreground" : "text-muted-foreground hover:bg-accent/60",
            )}
          >
            {t.label}
          </button>
        ))}
      </nav>
      {error && (
        <div role="alert" className="mx-3 mt-2 flex shrink-0 items-start gap-2 rounded-md border border-destructive/50 bg-destructive/10 p-2 text-xs text-destructive">
          <AlertCircleIcon className="mt-0.5 size-4 shrink-0" />
          <span className="min-w-0 break-words">{error}</span>
        </div>
      )}
      <div data-slot="memory-tab" className="min-h-0 flex-1 overflow-y-auto p-3">
        {body}
      </div>
      {selected && <SelectedNodePanel node={selected} onClose={() => setSelected(null)} />}
    </div>
  );
}

function Hint({ children }: { children: ReactNode }) {
  return <div className="py-8 text-center text-xs text-muted-foreground">{children}</div>;
}

function Tile({ label, value }: { label: string; value: number | string | undefined }) {
  return (
    <div data-slot="memory-tile" className="rounded-md border border-border bg-card p-2">
      <div className="text-[11px] text-muted-foreground">{label}</div>
      <div className="text-lg font-semibold tabular-nums">{value ?? "—"}</div>
    </div>
  );
}
