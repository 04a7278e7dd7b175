// The code memory's command client: one function per memory command, and the records they answer.
// Every call bound to a space names it under `spaceId` and `space_id`, and sends `workdir` only when
// the space has a folder, so that without one the command takes it from the spaces list.

import { invoke } from "../platform";

export interface MemorySource {
  path: string;
  startLine: number | null;
  endLine: number | null;
}

export interface MemoryNode {
  id: string;
  /** "file", "symbol", "module", or a note kind ("decision", "handoff", "note", "kanban_task", ...). */
  kind: string;
  label: string;
  summary: string | null;
  /** "fresh", "stale" or "superseded". */
  freshness?: string;
  source: MemorySource | null;
  metadata: Record<string, unknown>;
}

export interface MemoryEdge {
  id: string;
  source: string;
  target: string;
  kind: string;
}

export interface MemoryGraph {
  nodes: MemoryNode[];
  edges: MemoryEdge[];
}

export interface MemoryStatus {
  enabled: boolean;
  state: "indexing" | "ready" | "empty" | string;
  indexedFiles: number;
  symbols: number;
  nodes: number;
  edges: number;
  databaseBytes: number;
  lastIndexedAt: number | null;
  branch: string | null;
  commit: string | null;
  message: string | null;
}

export interface ContextPacket {
  task: string;
  summary: string;
  symbols: MemoryNode[];
  files: MemorySource[];
  decisions: MemoryNode[];
  graph?: MemoryGraph | null;
  constraints: unknown[];
  recentChanges: unknown[];
}

export interface MemorySettings {
  enabled: boolean;
  automaticIndexing: boolean;
  sessionMemory: boolean;
  maxFileSizeKb: number;
}

export const DEFAULT_MEMORY_SETTINGS: MemorySettings = {
  enabled: true,
  automaticIndexing: true,
  sessionMemory: true,
  maxFileSizeKb: 1024,
};

/** The arguments naming a space; none at all without a space (the commands then act on every space). */
function spaceArgs(spaceId: string | undefined, workdir: string | undefined): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  if (spaceId !== undefined) {
    args.spaceId = spaceId;
    args.space_id = spaceId;
  }
  if (workdir !== undefined) args.workdir = workdir;
  return args;
}

export const memoryApi = {
  getSettings: () => invoke<MemorySettings>("memory_get_settings"),
  updateSettings: (settings: MemorySettings) => invoke<MemorySettings>("memory_update_settings", { settings }),
  status: (spaceId: string, workdir?: string) => invoke<MemoryStatus>("memory_status", spaceArgs(spaceId, workdir)),
  search: (spaceId: string, workdir: string | undefined, query: string, limit = 30) =>
    invoke<MemoryNode[]>("memory_search", { ...spaceArgs(spaceId, workdir), query, limit }),
  context: (spaceId: string, workdir: string | undefined, task: string, budget: number) =>
    invoke<ContextPacket>("memory_context_for_task", { ...spaceArgs(spaceId, workdir), task, tokenBudget: budget, token_budget: budget }),
  graph: (spaceId: string, workdir: string | undefined, filters: readonly string[], focusId?: string) =>
    invoke<MemoryGraph>("memory_graph", {
      ...spaceArgs(spaceId, workdir),
      filters: [...filters],
      ...(focusId === undefined ? {} : { focusId, focus_id: focusId }),
      limit: 50,
    }),
  decisions: (spaceId: string, workdir?: string) => invoke<MemoryNode[]>("memory_list_decisions", spaceArgs(spaceId, workdir)),
  handoffs: (spaceId: string, workdir?: string) => invoke<MemoryNode[]>("memory_list_handoffs", spaceArgs(spaceId, workdir)),
  /** Indexes one space, or every space of the spaces list without a space id. */
  refresh: (spaceId?: string, workdir?: string) => invoke<null>("memory_refresh", spaceArgs(spaceId, workdir)),
  /** Empties one space's index, or without a space id every index with its files. */
  clear: (spaceId?: string, workdir?: string) => invoke<null>("memory_clear", spaceArgs(spaceId, workdir)),
};

/** The text of a rejected call: the native side rejects with its message as a string. */
export { errorText } from "../files/fileCommands";
