// The kanban board as the tool reads it (leniently), and the edits the tool makes to it, kept as
// operations by id so that they can be applied again to a board someone else changed meanwhile.

export type Priority = "low" | "medium" | "high";

export interface KanbanTask {
  id: string;
  title: string;
  description: string;
  priority: Priority;
  /** Keys the tool does not know are kept as they are. */
  [key: string]: unknown;
}

export interface KanbanColumn {
  id: string;
  title: string;
  tasks: KanbanTask[];
}

export interface KanbanBoard {
  version: 1;
  columns: KanbanColumn[];
}

export const PRIORITIES: readonly Priority[] = ["low", "medium", "high"];

export const emptyBoard = (): KanbanBoard => ({ version: 1, columns: [] });

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function isTask(v: unknown): v is KanbanTask {
  return (
    isObject(v) &&
    typeof v.id === "string" &&
    typeof v.title === "string" &&
    typeof v.description === "string" &&
    PRIORITIES.includes(v.priority as Priority)
  );
}

/**
 * The board in a text. Throws when the text is not JSON or is null; a value without a `columns`
 * array is the empty board. Columns keep only `id`, `title` and `tasks`; tasks are kept whole.
 */
export function parseBoard(text: string): KanbanBoard {
  const value: unknown = JSON.parse(text);
  if (value === null) throw new TypeError("Cannot read properties of null (reading 'columns')");
  const columns = (value as { columns?: unknown }).columns;
  if (!Array.isArray(columns)) return emptyBoard();
  return {
    version: 1,
    columns: columns
      .filter(
        (c): c is KanbanColumn =>
          isObject(c) && typeof c.id === "string" && typeof c.title === "string" && Array.isArray(c.tasks),
      )
      .map((c) => ({ id: c.id, title: c.title, tasks: c.tasks.filter(isTask) })),
  };
}

/** The board as the tool writes it: two-space indentation. */
export function boardText(board: KanbanBoard): string {
  return JSON.stringify(board, null, 2);
}

export type KanbanOp =
  | { kind: "addColumn"; column: KanbanColumn }
  | { kind: "deleteColumn"; columnId: string }
  | { kind: "addTask"; columnId: string; task: KanbanTask }
  | { kind: "deleteTask"; taskId: string }
  | { kind: "moveTask"; taskId: string; toColumnId: string };

const hasTask = (board: KanbanBoard, taskId: string) => board.columns.some((c) => c.tasks.some((t) => t.id === taskId));

/**
 * The board after the operation, or null when it no longer applies: its column or task is gone
 * (an edit on something another writer removed is dropped, never re-created), or it would repeat
 * an id, or it changes nothing (a task moved to the column it is in).
 */
export function applyOp(board: KanbanBoard, op: KanbanOp): KanbanBoard | null {
  const columnAt = (id: string) => board.columns.findIndex((c) => c.id === id);
  switch (op.kind) {
    case "addColumn":
      if (columnAt(op.column.id) >= 0) return null;
      return { ...board, columns: [...board.columns, op.column] };
    case "deleteColumn":
      if (columnAt(op.columnId) < 0) return null;
      return { ...board, columns: board.columns.filter((c) => c.id !== op.columnId) };
    case "addTask":
      if (columnAt(op.columnId) < 0 || hasTask(board, op.task.id)) return null;
      return {
        ...board,
        columns: board.columns.map((c) => (c.id === op.columnId ? { ...c, tasks: [...c.tasks, op.task] } : c)),
      };
    case "deleteTask":
      if (!hasTask(board, op.taskId)) return null;
      return { ...board, columns: board.columns.map((c) => ({ ...c, tasks: c.tasks.filter((t) => t.id !== op.taskId) })) };
    case "moveTask": {
      const from = board.columns.find((c) => c.tasks.some((t) => t.id === op.taskId));
      if (!from || from.id === op.toColumnId || columnAt(op.toColumnId) < 0) return null;
      const task = from.tasks.find((t) => t.id === op.taskId)!;
      return {
        ...board,
        columns: board.columns.map((c) =>
          c.id === from.id
            ? { ...c, tasks: c.tasks.filter((t) => t.id !== op.taskId) }
            : c.id === op.toColumnId
              ? { ...c, tasks: [...c.tasks, task] }
              : c,
        ),
      };
    }
  }
}

/** Applies the operations in order; answers the board and the operations that still applied. */
export function applyOps<T extends { op: KanbanOp }>(board: KanbanBoard, ops: readonly T[]): { board: KanbanBoard; kept: T[] } {
  const kept: T[] = [];
  for (const entry of ops) {
    const next = applyOp(board, entry.op);
    if (next) {
      board = next;
      kept.push(entry);
    }
  }
  return { board, kept };
}
