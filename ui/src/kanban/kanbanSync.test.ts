import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { parseBoard, type KanbanBoard } from "./kanbanBoard";
import { BOARD_CHANGED, KanbanSync, type KanbanView } from "./kanbanSync";

const task = (id: string) => ({ id, title: `T ${id}`, description: "", priority: "medium" as const });
const column = (id: string, ...tasks: string[]) => ({ id, title: id, tasks: tasks.map(task) });
const text = (board: KanbanBoard) => JSON.stringify(board);
const ids = (board: KanbanBoard | null) => board?.columns.map((c) => `${c.id}:${c.tasks.map((t) => t.id).join(",")}`);

/** The board file as the native side keeps it, with its check of `expected`. */
let disk: string;
let failNext: string[] = [];
beforeEach(() => {
  fakePlatform.reset();
  disk = text({ version: 1, columns: [column("todo", "a"), column("done")] });
  failNext = [];
  fakePlatform.handle("load_kanban_board", () => disk);
  fakePlatform.handle("save_kanban_board", (args) => {
    const reason = failNext.shift();
    if (reason) throw reason;
    if (typeof args.expected === "string" && JSON.stringify(JSON.parse(args.expected)) !== JSON.stringify(JSON.parse(disk)))
      throw BOARD_CHANGED;
    disk = args.value as string;
    return null;
  });
});

async function loaded() {
  const views: KanbanView[] = [];
  const sync = new KanbanSync("s1", (v) => views.push(v));
  await sync.load();
  return { sync, views };
}

describe("KanbanSync", () => {
  it("saves every change in order and ends on the last save's status", async () => {
    const { sync, views } = await loaded();
    expect(sync.current.status).toBe("saved");
    failNext = ["", "disk full", ""];
    sync.edit({ kind: "addTask", columnId: "todo", task: task("b") });
    sync.edit({ kind: "moveTask", taskId: "a", toColumnId: "done" });
    sync.edit({ kind: "deleteTask", taskId: "b" });
    expect(sync.current.status).toBe("saving");
    await sync.settled();
    // Three saves, one at a time; each sends the whole board as it stands when its turn comes.
    const saves = fakePlatform.callsOf("save_kanban_board").map((a) => ids(parseBoard(a.value as string)));
    expect(saves).toHaveLength(3);
    expect(saves[2]).toEqual(["todo:", "done:a"]);
    expect(views.map((v) => v.status)).not.toContain("error");
    expect(sync.current.status).toBe("saved");
    expect(ids(parseBoard(disk))).toEqual(["todo:", "done:a"]);
    expect(fakePlatform.callsOf("save_kanban_board")[0].value).toBe(JSON.stringify(parseBoard(fakePlatform.callsOf("save_kanban_board")[0].value as string), null, 2));
  });

  it("a failed last save shows the error and the next change saves the whole board again", async () => {
    const { sync } = await loaded();
    failNext = ["disk full"];
    sync.edit({ kind: "addTask", columnId: "todo", task: task("b") });
    await sync.settled();
    expect(sync.current.status).toBe("error");
    sync.edit({ kind: "addTask", columnId: "done", task: task("c") });
    await sync.settled();
    expect(sync.current.status).toBe("saved");
    expect(ids(parseBoard(disk))).toEqual(["todo:a,b", "done:c"]);
  });

  it("re-applies its edits to a board an agent saved meanwhile", async () => {
    const { sync } = await loaded();
    // The agent adds a task to the file; the tool does not know yet.
    disk = text({ version: 1, columns: [column("todo", "a", "agent"), column("done")] });
    sync.edit({ kind: "moveTask", taskId: "a", toColumnId: "done" });
    await sync.settled();
    expect(ids(parseBoard(disk))).toEqual(["todo:agent", "done:a"]);
    expect(ids(sync.current.board)).toEqual(["todo:agent", "done:a"]);
    expect(sync.current.status).toBe("saved");
  });

  it("an agent's event becomes the base, with unsaved edits on top and vanished ones dropped", async () => {
    const { sync } = await loaded();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const save = fakePlatform.handlers.get("save_kanban_board")!;
    fakePlatform.handle("save_kanban_board", async (args) => {
      await gate;
      return save(args);
    });
    sync.edit({ kind: "addTask", columnId: "todo", task: task("mine") });
    sync.edit({ kind: "moveTask", taskId: "a", toColumnId: "done" });
    // Meanwhile an agent deleted task a and added its own; its event arrives before the saves end.
    disk = text({ version: 1, columns: [column("todo", "agent"), column("done")] });
    sync.agentSaved(JSON.parse(disk));
    expect(ids(sync.current.board)).toEqual(["todo:agent,mine", "done:"]);
    release();
    await sync.settled();
    expect(ids(parseBoard(disk))).toEqual(["todo:agent,mine", "done:"]);
    expect(sync.current.status).toBe("saved");
  });

  it("gives up after repeated refusals or a failed reload, as after a failed save", async () => {
    const { sync } = await loaded();
    failNext = [BOARD_CHANGED, BOARD_CHANGED, BOARD_CHANGED];
    sync.edit({ kind: "addTask", columnId: "todo", task: task("b") });
    await sync.settled();
    expect(sync.current.status).toBe("error");
    expect(fakePlatform.callsOf("save_kanban_board")).toHaveLength(3);

    failNext = [BOARD_CHANGED];
    fakePlatform.fail("load_kanban_board", "stream did not contain valid UTF-8");
    sync.edit({ kind: "addTask", columnId: "todo", task: task("c") });
    await sync.settled();
    expect(sync.current.status).toBe("error");
    expect(ids(sync.current.board)).toEqual(["todo:a,b,c", "done:"]);
  });

  it("an unreadable event only sets the error; answers after dispose are dropped", async () => {
    const { sync, views } = await loaded();
    sync.agentSaved(null);
    expect(sync.current.status).toBe("error");
    expect(ids(sync.current.board)).toEqual(["todo:a", "done:"]);
    const count = views.length;
    const late = new KanbanSync("s2", (v) => views.push(v));
    const pending = late.load();
    late.dispose();
    await pending;
    expect(views.length).toBe(count + 1); // only the "loading" it reported before it went
  });

  it("shows the empty board with an error for null or text that is not JSON", async () => {
    for (const bad of ["null", "not json"]) {
      disk = bad;
      const { sync } = await loaded();
      expect(sync.current).toEqual({ board: { version: 1, columns: [] }, status: "error" });
      // The edit is saved over the unreadable text it was made on.
      sync.edit({ kind: "addColumn", column: { id: "c", title: "C", tasks: [] } });
      await sync.settled();
      expect(fakePlatform.callsOf("save_kanban_board").at(-1)?.expected).toBe(bad);
    }
  });
});
