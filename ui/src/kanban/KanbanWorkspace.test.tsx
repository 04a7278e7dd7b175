import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });
vi.mock("../platform", () => import("../platform/fake"));
import { ConfirmProvider } from "../kit";
import { fakePlatform } from "../platform/fake";
import { KanbanWorkspace } from "./KanbanWorkspace";

let disk: string;
beforeEach(() => {
  fakePlatform.reset();
  disk = JSON.stringify({
    version: 1,
    columns: [{ id: "todo", title: "Todo", tasks: [{ id: "t1", title: "<b>Fix login</b>", description: "", priority: "high" }] }],
  });
  fakePlatform.handle("load_kanban_board", () => disk);
  fakePlatform.handle("save_kanban_board", (args) => {
    disk = args.value as string;
    return null;
  });
});
afterEach(cleanup);

const show = (props: Partial<Parameters<typeof KanbanWorkspace>[0]> = {}) =>
  render(
    <ConfirmProvider>
      <KanbanWorkspace spaceId="s1" {...props} />
    </ConfirmProvider>,
  );

it("shows an unreadable board as empty with the error, and saves the next change", async () => {
  disk = "null";
  show();
  expect(screen.getByText("Loading board...")).toBeTruthy();
  await screen.findByText("Save failed");
  expect(screen.getByText("Local JSON file could not be saved.")).toBeTruthy();
  expect(screen.getByText("No columns yet")).toBeTruthy();
  fireEvent.click(screen.getByText("Create column"));
  const input = screen.getByPlaceholderText("For example: In progress");
  expect(document.activeElement).toBe(input);
  fireEvent.change(input, { target: { value: "  Doing " } });
  fireEvent.keyDown(input, { key: "Enter" });
  await screen.findByText("Local save");
  expect(JSON.parse(disk).columns.map((c: { title: string }) => c.title)).toEqual(["Doing"]);
  expect(screen.queryByText("Local JSON file could not be saved.")).toBeNull();
});

it("edits: forms, the column selector, deletion asked for columns only, mentions and agent events", async () => {
  const mentioned = vi.fn();
  show({ onMentionTask: mentioned });
  // Agent text is shown as text, never as markup.
  await screen.findByText("<b>Fix login</b>");
  expect(screen.getByText("High")).toBeTruthy();
  expect(screen.queryByLabelText("Move <b>Fix login</b>")).toBeNull();

  // The new-column form's Cancel keeps its text for next time.
  fireEvent.click(screen.getByText("New column"));
  fireEvent.change(screen.getByPlaceholderText("For example: In progress"), { target: { value: "Done" } });
  fireEvent.click(screen.getByText("Cancel"));
  fireEvent.click(screen.getByText("New column"));
  expect((screen.getByPlaceholderText("For example: In progress") as HTMLInputElement).value).toBe("Done");
  fireEvent.click(screen.getByText("Create"));
  await waitFor(() => expect(JSON.parse(disk).columns).toHaveLength(2));
  expect(screen.getByLabelText("Move <b>Fix login</b>")).toBeTruthy();

  // A blank title adds nothing.
  fireEvent.click(screen.getAllByText("Add task")[1]);
  fireEvent.change(screen.getByPlaceholderText("Task title"), { target: { value: "   " } });
  expect((screen.getByText("Add").closest("button") as HTMLButtonElement).disabled).toBe(true);
  fireEvent.change(screen.getByPlaceholderText("Task title"), { target: { value: " Write docs " } });
  fireEvent.change(screen.getByLabelText("Priority"), { target: { value: "low" } });
  fireEvent.click(screen.getByText("Add"));
  await waitFor(() => expect(JSON.parse(disk).columns[1].tasks[0]).toMatchObject({ title: "Write docs", priority: "low" }));

  const move = screen.getByLabelText("Move <b>Fix login</b>") as HTMLSelectElement;
  fireEvent.change(move, { target: { value: move.options[1].value } });
  await waitFor(() => expect(JSON.parse(disk).columns[1].tasks.map((t: { id: string }) => t.id)).toHaveLength(2));
  expect(JSON.parse(disk).columns[1].tasks[1].id).toBe("t1");
  fireEvent.click(screen.getAllByLabelText("Mention task in the active terminal")[1]);
  expect(mentioned).toHaveBeenCalledWith(expect.objectContaining({ id: "t1", title: "<b>Fix login</b>" }));

  // Column deletion asks; cancelling keeps it. Task deletion does not ask.
  fireEvent.click(screen.getAllByLabelText("Delete column")[0]);
  await screen.findByText("Delete this column and all of its tasks?");
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  await waitFor(() => expect(screen.queryByText("Delete this column and all of its tasks?")).toBeNull());
  expect(screen.getByText("<b>Fix login</b>")).toBeTruthy();
  fireEvent.click(screen.getAllByLabelText("Delete task")[1]);
  await waitFor(() => expect(JSON.parse(disk).columns[1].tasks.map((t: { id: string }) => t.id)).toHaveLength(1));
  expect(screen.queryByText("<b>Fix login</b>")).toBeNull();

  // An agent's board for this space shows at once; one for another space is ignored.
  act(() => fakePlatform.emit("ai-control-state-changed", { area: "kanban", spaceId: "other", data: { version: 1, columns: [] } }));
  expect(screen.getByText("Write docs")).toBeTruthy();
  const agent = JSON.parse(disk);
  agent.columns[0].tasks.push({ id: "a1", title: "From agent", description: "", priority: "medium" });
  act(() => fakePlatform.emit("ai-control-state-changed", { area: "kanban", spaceId: "s1", data: agent }));
  expect(screen.getByText("From agent")).toBeTruthy();
});
