// The Kanban tool: a space's board of named columns holding task cards, saved to the space's board
// file after every change and following the agents' changes live. A card can be mentioned to the
// agent in the active terminal. Titles, descriptions and ids may come from agents: they are shown
// as text only.

import { AtSignIcon, PlusIcon, Trash2Icon } from "lucide-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { Button, Input, mergeClassNames, Tooltip, useConfirm } from "../kit";
import { listen } from "../platform";
import type { AiControlEvent } from "../ai-control/aiControlEvents";
import type { KanbanColumn, KanbanTask, Priority } from "./kanbanBoard";
import { KanbanSync, type KanbanStatus, type KanbanView } from "./kanbanSync";

export interface KanbanWorkspaceProps {
  spaceId: string;
  onMentionTask?: (task: KanbanTask) => void;
}

const STATUS_WORDS: Record<KanbanStatus, string> = {
  loading: "Loading",
  saving: "Saving",
  saved: "Local save",
  error: "Save failed",
};

const BADGES: Record<Priority, { label: string; className: string }> = {
  low: { label: "Low", className: "bg-sky-500/15 text-sky-600 dark:text-sky-300" },
  medium: { label: "Medium", className: "bg-amber-500/15 text-amber-600 dark:text-amber-300" },
  high: { label: "High", className: "bg-rose-500/15 text-rose-600 dark:text-rose-300" },
};

interface TaskDraft {
  title: string;
  description: string;
  priority: Priority;
}

const emptyDraft = (): TaskDraft => ({ title: "", description: "", priority: "medium" });

const fieldClass =
  "w-full rounded-md border border-input bg-input/30 px-3 py-1 text-sm text-foreground shadow-sm outline-none " +
  "placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring";

export function KanbanWorkspace({ spaceId, onMentionTask }: KanbanWorkspaceProps) {
  const [sync, setSync] = useState<KanbanSync | null>(null);
  const [view, setView] = useState<KanbanView>({ board: null, status: "loading" });
  const [columnTitle, setColumnTitle] = useState("");
  const [columnFormOpen, setColumnFormOpen] = useState(false);
  const [taskColumn, setTaskColumn] = useState<string | null>(null);
  const [draft, setDraft] = useState<TaskDraft>(emptyDraft);
  const confirm = useConfirm();

  // One board per space: answers meant for a space no longer shown are dropped.
  useEffect(() => {
    const next = new KanbanSync(spaceId, setView);
    setSync(next);
    setView(next.current);
    void next.load();
    const unlisten = listen<AiControlEvent>("ai-control-state-changed", (event) => {
      if (event && event.area === "kanban" && event.spaceId === spaceId) next.agentSaved(event.data);
    });
    return () => {
      unlisten();
      next.dispose();
    };
  }, [spaceId]);

  const board = view.board;

  if (!board || !sync) {
    return (
      <div data-slot="kanban-workspace" className="flex h-full items-center justify-center text-sm text-muted-foreground">
        Loading board...
      </div>
    );
  }

  const createColumn = () => {
    const title = columnTitle.trim();
    if (!title) return;
    sync.edit({ kind: "addColumn", column: { id: crypto.randomUUID(), title, tasks: [] } });
    setColumnTitle("");
    setColumnFormOpen(false);
  };

  const deleteColumn = async (column: KanbanColumn) => {
    const yes = await confirm({
      title: "Delete column",
      description: "Delete this column and all of its tasks?",
      confirmLabel: "Delete",
      destructive: true,
    });
    if (yes) sync.edit({ kind: "deleteColumn", columnId: column.id });
  };

  const openTaskForm = (columnId: string) => {
    setDraft(emptyDraft());
    setTaskColumn(columnId);
  };

  const addTask = (columnId: string) => {
    const title = draft.title.trim();
    if (!title) return;
    sync.edit({
      kind: "addTask",
      columnId,
      task: { id: crypto.randomUUID(), title, description: draft.description.trim(), priority: draft.priority },
    });
    setDraft(emptyDraft());
    setTaskColumn(null);
  };

  const empty = board.columns.length === 0 && !columnFormOpen;

  return (
    <div data-slot="kanban-workspace" className="@container flex h-full min-h-0 flex-col bg-background text-foreground">
      <header className="flex shrink-0 items-center gap-2 border-b border-border px-3 py-2">
        <h2 className="text-sm font-semibold">Project board</h2>
        <span
          data-slot="kanban-status"
          className={mergeClassNames("text-xs", view.status === "error" ? "text-destructive" : "text-muted-foreground")}
        >
          {STATUS_WORDS[view.status]}
        </span>
        <div className="flex-1" />
        {!columnFormOpen && (
          <Button variant="outline" size="sm" onClick={() => setColumnFormOpen(true)}>
            <PlusIcon />
            New column
          </Button>
        )}
      </header>

      {empty ? (
        <div data-slot="kanban-empty" className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center">
          <div className="text-sm font-medium">No columns yet</div>
          <div className="text-xs text-muted-foreground">Set up the stages of your workflow, then add the first task.</div>
          <Button size="sm" onClick={() => setColumnFormOpen(true)}>
            <PlusIcon />
            Create column
          </Button>
        </div>
      ) : (
        <div data-slot="kanban-columns" className="flex min-h-0 flex-1 gap-3 overflow-x-auto p-3">
          {board.columns.map((column) => (
            <section
              key={column.id}
              data-slot="kanban-column"
              className="flex w-64 shrink-0 flex-col rounded-lg border border-border bg-muted/30 @md:w-72"
            >
              <div className="flex items-center gap-2 px-3 py-2">
                <span className="min-w-0 flex-1 truncate text-sm font-medium" title={column.title}>
                  {column.title}
                </span>
                <span className="text-xs text-muted-foreground">{column.tasks.length}</span>
                <Tooltip content="Delete column">
                  <Button variant="ghost" size="icon" className="size-7" aria-label="Delete column" onClick={() => void deleteColumn(column)}>
                    <Trash2Icon />
                  </Button>
                </Tooltip>
              </div>
              <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-2 pb-2">
                {column.tasks.map((task) => (
                  <TaskCard
                    key={task.id}
                    task={task}
                    column={column}
                    columns={board.columns}
                    onMention={onMentionTask}
                    onDelete={() => sync.edit({ kind: "deleteTask", taskId: task.id })}
                    onMove={(toColumnId) => sync.edit({ kind: "moveTask", taskId: task.id, toColumnId })}
                  />
                ))}
                {taskColumn === column.id ? (
                  <TaskForm
                    draft={draft}
                    onDraft={setDraft}
                    onCancel={() => setTaskColumn(null)}
                    onAdd={() => addTask(column.id)}
                  />
                ) : (
                  <Button variant="ghost" size="sm" className="justify-start" onClick={() => openTaskForm(column.id)}>
                    <PlusIcon />
                    Add task
                  </Button>
                )}
              </div>
            </section>
          ))}
          {columnFormOpen && (
            <section data-slot="kanban-column-form" className="flex w-64 shrink-0 flex-col gap-2 rounded-lg border border-border p-3 @md:w-72">
              <div className="text-sm font-medium">New column</div>
              <Input
                autoFocus
                value={columnTitle}
                placeholder="For example: In progress"
                onChange={(e) => setColumnTitle(e.target.value)}
                onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => e.key === "Enter" && createColumn()}
              />
              <div className="flex justify-end gap-2">
                <Button variant="outline" size="sm" onClick={() => setColumnFormOpen(false)}>
                  Cancel
                </Button>
                <Button size="sm" disabled={!columnTitle.trim()} onClick={createColumn}>
                  Create
                </Button>
              </div>
            </section>
          )}
        </div>
      )}

      {view.status === "error" && (
        <footer data-slot="kanban-error" className="shrink-0 border-t border-border px-3 py-1.5 text-xs text-destructive">
          Local JSON file could not be saved.
        </footer>
      )}
    </div>
  );
}

interface TaskCardProps {
  task: KanbanTask;
  column: KanbanColumn;
  columns: KanbanColumn[];
  onMention?: (task: KanbanTask) => void;
  onDelete: () => void;
  onMove: (toColumnId: string) => void;
}

function TaskCard({ task, column, columns, onMention, onDelete, onMove }: TaskCardProps) {
  const badge = BADGES[task.priority];
  return (
    <div data-slot="kanban-card" className="group flex flex-col gap-1.5 rounded-md border border-border bg-background p-2.5 shadow-sm">
      <div className="flex items-center gap-1">
        <span className={mergeClassNames("rounded px-1.5 py-0.5 text-[11px] font-medium", badge.className)}>{badge.label}</span>
        <div className="flex-1" />
        <div className="flex items-center gap-0.5 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
          {onMention && (
            <Tooltip content="Mention task in the active terminal">
              <Button variant="ghost" size="icon" className="size-6" aria-label="Mention task in the active terminal" onClick={() => onMention(task)}>
                <AtSignIcon />
              </Button>
            </Tooltip>
          )}
          <Tooltip content="Delete task">
            <Button variant="ghost" size="icon" className="size-6" aria-label="Delete task" onClick={onDelete}>
              <Trash2Icon />
            </Button>
          </Tooltip>
        </div>
      </div>
      <div className="text-sm font-medium break-words">{task.title}</div>
      {task.description !== "" && <div className="line-clamp-3 text-xs break-words text-muted-foreground">{task.description}</div>}
      <div className="truncate font-mono text-[10px] text-muted-foreground">ID {task.id}</div>
      {columns.length > 1 && (
        <select
          aria-label={`Move ${task.title}`}
          value={column.id}
          onChange={(e) => onMove(e.target.value)}
          className="h-7 rounded-md border border-input bg-background px-1.5 text-xs"
        >
          {columns.map((c) => (
            <option key={c.id} value={c.id}>
              {c.title}
            </option>
          ))}
        </select>
      )}
    </div>
  );
}

interface TaskFormProps {
  draft: TaskDraft;
  onDraft: (draft: TaskDraft) => void;
  onCancel: () => void;
  onAdd: () => void;
}

function TaskForm({ draft, onDraft, onCancel, onAdd }: TaskFormProps) {
  return (
    <div data-slot="kanban-task-form" className="flex flex-col gap-2 rounded-md border border-border bg-background p-2">
      <Input autoFocus value={draft.title} placeholder="Task title" onChange={(e) => onDraft({ ...draft, title: e.target.value })} />
      <textarea
        rows={3}
        value={draft.description}
        placeholder="Description"
        onChange={(e) => onDraft({ ...draft, description: e.target.value })}
        className={mergeClassNames(fieldClass, "resize-none py-1.5")}
      />
      <select
        aria-label="Priority"
        value={draft.priority}
        onChange={(e) => onDraft({ ...draft, priority: e.target.value as Priority })}
        className={mergeClassNames(fieldClass, "h-8")}
      >
        <option value="low">Low priority</option>
        <option value="medium">Medium priority</option>
        <option value="high">High priority</option>
      </select>
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="sm" disabled={!draft.title.trim()} onClick={onAdd}>
          Add
        </Button>
      </div>
    </div>
  );
}
