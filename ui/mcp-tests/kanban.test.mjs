// kanban_manage as an agent meets it: the board file it edits (the Kanban tool's own), the
// approvals it waits for, the change events, and the board's tasks found in the code memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { answer, approvalTool, callWithApproval, failure, startWithOneSpace } from './host.mjs';

let host;
let client;
let scratch;

const call = approvalTool(() => client, 'kanban_manage');
const boardFile = () => path.join(host.appData, 'kanban', 'p.json');
const CHANGED = 'The workspace changed while waiting for approval. Read it again and retry.';

const withApproval = (args, approved, during) => callWithApproval(host, call, args, approved, during);

let close;
before(async () => {
  ({ scratch, host, client, close } = await startWithOneSpace('brivane-kanban-'));
});

after(async () => {
  await close?.();
});

test('columns and tasks through the actions: answers, the file, the events and the memory', async () => {
  assert.equal((await call({ action: 'get' })).content[0].text, '{\n  "version": 1,\n  "columns": []\n}');

  const todo = answer(await call({ action: 'add_column', title: ' To do ' })).created;
  const done = answer(await call({ action: 'add_column', title: 'Done' }));
  assert.deepEqual(Object.keys(done), ['board', 'created']);
  assert.deepEqual(Object.keys(done.board), ['columns', 'version']);
  assert.match(todo.id, /^column-\d+-\d+$/);
  assert.equal(todo.title, 'To do');

  // "to DO" finds the column by its title; priority and description default.
  const added = answer(await call({ action: 'add_task', column: 'to DO', title: ' Fix login ' }));
  const task = added.created;
  assert.deepEqual(task, { description: '', id: task.id, priority: 'medium', title: 'Fix login' });
  const event = (await host.nextEvent('ai-control-state-changed'));
  assert.equal(event.area, 'kanban');
  // The file is the record's own form: version first, task keys in their record order.
  const file = JSON.parse(readFileSync(boardFile(), 'utf8'));
  assert.deepEqual(Object.keys(file), ['version', 'columns']);
  assert.deepEqual(Object.keys(file.columns[0].tasks[0]), ['id', 'priority', 'title', 'description']);
  assert.equal(statSync(boardFile()).mode & 0o777, 0o600);

  const updated = answer(await call({ action: 'update_task', task_id: ` ${task.id} `, title: '   ', description: 'Session cookie expires', priority: 'high' })).updated;
  assert.deepEqual(updated, { description: 'Session cookie expires', id: task.id, priority: 'high', title: 'Fix login' });
  assert.deepEqual(answer(await call({ action: 'get_task', task_id: task.id })), { columnId: todo.id, columnTitle: 'To do', task: updated });

  // A move within its own column writes nothing.
  const before = statSync(boardFile()).mtimeMs;
  const bytes = readFileSync(boardFile(), 'utf8');
  const same = answer(await call({ action: 'move_task', task_id: task.id, target_column: todo.id }));
  assert.deepEqual(Object.keys(same), ['board', 'moved', 'reason']);
  assert.equal(same.moved, false);
  assert.equal(same.reason, 'Task is already in that column');
  assert.equal(readFileSync(boardFile(), 'utf8'), bytes);
  assert.equal(statSync(boardFile()).mtimeMs, before);
  const moved = answer(await call({ action: 'move_task', task_id: task.id, target_column: 'done' }));
  assert.equal(moved.board.columns[1].tasks[0].id, task.id);

  // The saved board's tasks are in the code memory.
  const hits = JSON.parse((await client.callTool({ name: 'memory_search', arguments: { query: 'cookie' } })).content[0].text);
  assert.ok(JSON.stringify(hits).includes('Fix login'), JSON.stringify(hits));

  for (const [args, text] of [
    [{ action: 'get_task', task_id: 'nope' }, 'Kanban task not found.'],
    [{ action: 'add_task', column: 'Later', title: 'x' }, 'Kanban column not found.'],
    [{ action: 'move_task', task_id: task.id, target_column: 'Later' }, 'Target Kanban column not found.'],
    [{ action: 'delete_column', column: 'Done' }, 'Column is not empty. Pass force=true to delete its tasks too.'],
  ])
    assert.equal(failure(await call(args)), text, JSON.stringify(args));
  for (const [args, text] of [
    [{ action: 'add_column' }, 'title is required'],
    [{ action: 'add_task', title: 'x' }, 'column is required'],
    [{ action: 'add_task', column: 'Done', title: ' ' }, 'title is required'],
    [{ action: 'move_task', task_id: task.id }, 'target_column is required'],
    [{ action: 'delete_task' }, 'task_id is required'],
  ])
    await assert.rejects(call(args), (e) => e.code === -32602 && e.message.includes(text), JSON.stringify(args));
});

test('deletions wait for approval and apply to the board as stored after the wait', async () => {
  const board = answer(await call({ action: 'add_column', title: 'Review' })).board;
  const review = board.columns.find((c) => c.title === 'Review');
  const a = answer(await call({ action: 'add_task', column: review.id, title: 'A' })).created;
  const b = answer(await call({ action: 'add_task', column: review.id, title: 'B' })).created;

  const refused = await withApproval({ action: 'delete_task', task_id: a.id }, false);
  assert.equal(refused.prompt.title, 'Delete Kanban task');
  assert.equal(refused.prompt.detail, "Delete task 'A'");
  assert.equal(refused.result.isError, true);
  assert.ok(readFileSync(boardFile(), 'utf8').includes(a.id), 'a refusal changes nothing');

  // The user's own save during the wait survives the agent's deletion.
  const survived = await withApproval({ action: 'delete_task', task_id: a.id }, true, async () => {
    const current = JSON.parse(readFileSync(boardFile(), 'utf8'));
    current.columns.push({ id: 'user-col', title: 'User', tasks: [] });
    assert.equal(await host.call('save_kanban_board', { spaceId: 'p', value: JSON.stringify(current) }), null);
  });
  const removed = answer(survived.result);
  assert.equal(removed.removed.id, a.id);
  const after = JSON.parse(readFileSync(boardFile(), 'utf8'));
  assert.ok(after.columns.some((c) => c.id === 'user-col'), 'the save made during the wait is kept');
  assert.ok(!JSON.stringify(after).includes(a.id));

  // A column whose task count changed during the wait is left alone.
  const changed = await withApproval({ action: 'delete_column', column: review.id, force: true }, true, async (prompt) => {
    assert.equal(prompt.title, 'Delete Kanban column');
    assert.equal(prompt.detail, "Delete 'Review' and 1 task(s)");
    await call({ action: 'add_task', column: review.id, title: 'C' });
  });
  assert.equal(failure(changed.result), CHANGED);
  assert.ok(readFileSync(boardFile(), 'utf8').includes(b.id));

  const emptyCol = answer(await call({ action: 'add_column', title: 'Empty' })).created;
  const { prompt, result } = await withApproval({ action: 'delete_column', column: 'empty' }, true);
  assert.equal(prompt.detail, "Delete 'Empty' and 0 task(s)");
  assert.deepEqual(answer(result).removed, emptyCol);
});

test('a board file that does not decode is a tool error and stays as it is', async () => {
  writeFileSync(boardFile(), '{"version":1}');
  const text = failure(await call({ action: 'add_column', title: 'X' }));
  assert.match(text, /columns/);
  assert.equal(readFileSync(boardFile(), 'utf8'), '{"version":1}');
});
