import { describe, expect, it } from "vitest";
import { applyOps, parseBoard, type KanbanBoard, type KanbanOp } from "./kanbanBoard";

const task = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: `T ${id}`, description: "", priority: "medium", ...extra });

describe("parseBoard", () => {
  it.each([
    ["columns not an array", '{"columns":"x"}', { version: 1, columns: [] }],
    ["an array", '[{"id":"c","title":"C","tasks":[]}]', { version: 1, columns: [] }],
    ["a number", "5", { version: 1, columns: [] }],
    ["any version becomes 1", '{"version":7,"columns":[]}', { version: 1, columns: [] }],
    [
      "columns cut to three keys, malformed ones dropped",
      JSON.stringify({
        extra: 1,
        columns: [{ id: "c", title: "C", tasks: [], colour: "red" }, { id: "d", title: 4, tasks: [] }, { id: "e", title: "E" }, null, "c"],
      }),
      { version: 1, columns: [{ id: "c", title: "C", tasks: [] }] },
    ],
    [
      "tasks kept whole or dropped",
      JSON.stringify({
        columns: [
          {
            id: "c",
            title: "C",
            tasks: [task("a", { due: "friday" }), task("b", { priority: "urgent" }), { id: "n", title: "N", priority: "low" }, task("h", { priority: "high" }), 7],
          },
        ],
      }),
      { version: 1, columns: [{ id: "c", title: "C", tasks: [task("a", { due: "friday" }), task("h", { priority: "high" })] }] },
    ],
  ])("%s", (_name, text, board) => {
    expect(parseBoard(text)).toEqual(board);
  });

  it.each([["null"], ["not json"], [""]])("throws on %j", (text) => {
    expect(() => parseBoard(text)).toThrow();
  });
});

describe("applyOps", () => {
  const board: KanbanBoard = {
    version: 1,
    columns: [
      { id: "todo", title: "Todo", tasks: [task("a") as never, task("b") as never] },
      { id: "done", title: "Done", tasks: [] },
    ],
  };
  const ops = (...list: KanbanOp[]) => list.map((op, i) => ({ seq: i, op }));

  it("applies edits by id and drops those whose column or task is gone", () => {
    const { board: out, kept } = applyOps(
      board,
      ops(
        { kind: "moveTask", taskId: "a", toColumnId: "done" },
        { kind: "moveTask", taskId: "gone", toColumnId: "done" },
        { kind: "moveTask", taskId: "b", toColumnId: "todo" },
        { kind: "addTask", columnId: "gone", task: task("x") as never },
        { kind: "addTask", columnId: "done", task: task("y") as never },
        { kind: "deleteTask", taskId: "gone" },
        { kind: "deleteColumn", columnId: "gone" },
        { kind: "addColumn", column: { id: "todo", title: "again", tasks: [] } },
        { kind: "addColumn", column: { id: "new", title: "New", tasks: [] } },
      ),
    );
    expect(kept.map((k) => k.seq)).toEqual([0, 4, 8]);
    expect(out.columns.map((c) => [c.id, c.tasks.map((t) => t.id)])).toEqual([
      ["todo", ["b"]],
      ["done", ["a", "y"]],
      ["new", []],
    ]);
    expect(board.columns[0].tasks).toHaveLength(2);
  });
});
