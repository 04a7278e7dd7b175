// The Kanban tool in the real window: a column and a task made by hand, the task moved and the
// column deleted through the confirmation dialog, the board file read after each step; a board
// saved by someone else while the tool shows the old one is kept when the tool saves next; a task
// mentioned into the active terminal.
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";
import { expectInk, expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { startTerminalApp, waitForText } from "./terminal.support.mjs";

const tool = '[data-slot="kanban-workspace"]';

const boardFile = (app) => path.join(app.dataHome, "com.orlo.brivane-desktop", "kanban", "space-1.json");
const readBoard = (app) => JSON.parse(fs.readFileSync(boardFile(app), "utf8"));
const shape = (board) => board.columns.map((c) => [c.title, c.tasks.map((t) => t.title)]);

async function waitForBoard(app, what, predicate, timeout = 15000) {
  let last = null;
  try {
    await app.browser.waitUntil(
      () => {
        try {
          last = readBoard(app);
          return predicate(last);
        } catch {
          return false;
        }
      },
      { timeout, interval: 100 },
    );
  } catch {
    throw new Error(`timed out waiting for ${what}; board file: ${JSON.stringify(last)}`);
  }
  return last;
}

/** Clicks the button of the tool (or of `scope`) whose text or accessible label is `label`. */
const click = (app, label, scope = tool) =>
  app.browser.execute(
    (label, scope) => {
      const button = [...document.querySelectorAll(`${scope} button`)].find(
        (b) => b.textContent.trim() === label || b.getAttribute("aria-label") === label,
      );
      if (!button) throw new Error(`no button ${label}`);
      button.click();
    },
    label,
    scope,
  );

const status = (app) => app.browser.execute(() => document.querySelector('[data-slot="kanban-status"]')?.textContent);

async function openKanban(app) {
  await (await app.browser.$('button[title="Show panel"]')).click();
  await (await app.browser.$('button[aria-label="Kanban"]')).click();
}

async function addColumn(app, title) {
  await click(app, "New column");
  const input = await app.browser.$('input[placeholder="For example: In progress"]');
  await input.waitForExist({ timeout: 5000 });
  await input.setValue(title);
  await app.browser.keys("Enter");
}

async function addTask(app, columnTitle, title) {
  await app.browser.execute((columnTitle) => {
    const column = [...document.querySelectorAll('[data-slot="kanban-column"]')].find(
      (c) => c.querySelector("span")?.textContent === columnTitle,
    );
    [...column.querySelectorAll("button")].find((b) => b.textContent.trim() === "Add task").click();
  }, columnTitle);
  const input = await app.browser.$('input[placeholder="Task title"]');
  await input.waitForExist({ timeout: 5000 });
  await input.setValue(title);
  await click(app, "Add");
}

test("the Kanban tool builds a board and saves every change to its file", async () => {
  const app = await startTerminalApp();
  try {
    await openKanban(app);
    await expectOnScreen(app, tool, "No columns yet", { name: "kanban-empty" });
    saveShot(await screenshotOf(app, tool), "kanban-empty");

    await addColumn(app, "Todo");
    await waitForBoard(app, "the new column", (b) => b.columns.length === 1 && b.columns[0].title === "Todo");
    await addColumn(app, "Done");
    await addTask(app, "Todo", "  Fix login  ");
    let board = await waitForBoard(app, "the new task", (b) => b.columns[0]?.tasks.length === 1 && b.columns.length === 2);
    assertEqual(JSON.stringify(shape(board)), JSON.stringify([["Todo", ["Fix login"]], ["Done", []]]), "board after the task");
    const task = board.columns[0].tasks[0];
    assertEqual(task.priority, "medium", "a new task's priority");
    assert(/^[0-9a-f-]{36}$/.test(task.id), `task id ${task.id}`);
    assertEqual(fs.readFileSync(boardFile(app), "utf8"), JSON.stringify(board, null, 2), "file layout");
    await expectOnScreen(app, tool, "Fix login", { name: "kanban-task" });
    await expectOnScreen(app, tool, "Local save", { name: "kanban-saved" });
    saveShot(await screenshotOf(app, tool), "kanban-task");

    const move = await app.browser.$('select[aria-label="Move Fix login"]');
    await move.selectByVisibleText("Done");
    board = await waitForBoard(app, "the moved task", (b) => b.columns[1]?.tasks.length === 1);
    assertEqual(JSON.stringify(shape(board)), JSON.stringify([["Todo", []], ["Done", ["Fix login"]]]), "board after the move");

    // Deleting a column asks first.
    await app.browser.execute(() =>
      [...document.querySelectorAll('[data-slot="kanban-column"]')][1].querySelector('button[aria-label="Delete column"]').click(),
    );
    await expectOnScreen(app, '[role="dialog"]', "Delete this column and all of its tasks?", { name: "kanban-confirm" });
    saveShot(await screenshotOf(app, '[role="dialog"]'), "kanban-confirm");
    await click(app, "Delete", '[role="dialog"]');
    board = await waitForBoard(app, "the deleted column", (b) => b.columns.length === 1);
    assertEqual(JSON.stringify(shape(board)), JSON.stringify([["Todo", []]]), "board after the deletion");
    await expectInk(app, tool, 0.01);
    saveShot(await screenshotOf(app, tool), "kanban-after-delete");
  } finally {
    await app.stop();
  }
});

test("a board saved elsewhere meanwhile keeps its change when the tool saves, and a task is mentioned", async () => {
  const app = await startTerminalApp();
  try {
    await openKanban(app);
    await expectOnScreen(app, tool, "No columns yet");
    await addColumn(app, "Todo");
    const before = await waitForBoard(app, "the column", (b) => b.columns.length === 1);

    // Another writer (an agent, say) adds a task; the tool has not heard of it.
    const theirs = structuredClone(before);
    theirs.columns[0].tasks.push({ id: "t-agent", priority: "high", title: "Agent task", description: "from elsewhere" });
    const saved = await app.invoke("save_kanban_board", { spaceId: "space-1", value: JSON.stringify(theirs, null, 2) });
    assert(saved.ok, `save from the test: ${saved.value}`);

    await addTask(app, "Todo", "Fix login");
    const board = await waitForBoard(app, "both tasks", (b) => b.columns[0].tasks.length === 2);
    assertEqual(JSON.stringify(board.columns[0].tasks.map((t) => t.title)), JSON.stringify(["Agent task", "Fix login"]), "tasks");
    await app.browser.waitUntil(async () => (await status(app)) === "Local save", { timeout: 10000 });
    await expectOnScreen(app, tool, "Agent task", { name: "kanban-merged" });
    saveShot(await screenshotOf(app, tool), "kanban-merged");

    const mine = board.columns[0].tasks[1];
    await app.browser.execute((id) => {
      const card = [...document.querySelectorAll('[data-slot="kanban-card"]')].find((c) => c.textContent.includes(`ID ${id}`));
      card.querySelector('button[aria-label="Mention task in the active terminal"]').click();
    }, mine.id);
    const mention = `@task:${mine.id} «Fix login» `;
    // The prompt line wraps in the narrow pane: the screen text is read as one line.
    await waitForText(app, "pane-a", (t) => t.replace(/\n/g, "").includes(mention.trimEnd()), "the mention in the terminal");
    await expectOnScreen(app, '[data-pane-id="pane-a"]', /@task:[\s\S]*«Fix [Ll]ogin»/, { name: "kanban-mention" });
    saveShot(await screenshotOf(app, '[data-pane-id="pane-a"]'), "kanban-mention");
  } finally {
    await app.stop();
  }
});
