// apps_manage as an agent meets it: the stored launcher list it edits, the approvals it waits for,
// and the real processes it starts, stops and reads through the program's own app operations.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { answer, approvalTool, callWithApproval, failure, startWithOneSpace } from './host.mjs';

let host;
let client;
let scratch;
const key = 'brivane-launcher-apps-p';

const call = approvalTool(() => client, 'apps_manage');
const stored = () => JSON.parse(host.readStore(key));
const NOT_FOUND = 'Launcher not found. Call apps_manage with action=list first.';

const withApproval = (args, approved, during) => callWithApproval(host, call, args, approved, during);

async function until(what, predicate, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!(await predicate())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let close;
before(async () => {
  ({ scratch, host, client, close } = await startWithOneSpace('brivane-apps-'));
});

after(async () => {
  await close?.();
});

test('add, update and list edit the stored list and announce it; launchers are found by id, then by name', async () => {
  const added = answer(await call({ action: 'add', command: '  npm run dev  ' }));
  assert.deepEqual(Object.keys(added), ['apps', 'created']);
  assert.equal(added.created.name, 'npm run dev', 'the name defaults to the trimmed command');
  assert.equal(added.created.command, 'npm run dev');
  assert.match(added.created.id, /^app-\d+-\d+$/);
  const event = await host.nextEvent('ai-control-state-changed');
  assert.equal(event.area, 'apps');
  assert.deepEqual(event.data, added.apps);
  assert.deepEqual(stored(), added.apps);
  assert.equal(statSync(path.join(host.appData, 'store', `${key}.json`)).mode & 0o777, 0o600);

  const web = answer(await call({ action: 'add', name: ' Web ', command: 'vite' })).created;
  // An id that matches nothing falls back to the name: ASCII letters in any case, the rest exact.
  const cases = [
    [{ app_id: 'nope', name: '  WEB ', command: 'vite --host' }, web.id],
    [{ name: 'Wéb', command: 'x' }, null],
    [{ app_id: added.created.id, name: 'Dev' }, added.created.id],
  ];
  for (const [args, id] of cases) {
    const result = await call({ action: 'update', ...args });
    if (id === null) {
      assert.equal(failure(result), NOT_FOUND);
      continue;
    }
    assert.equal(answer(result).updated.id, id, JSON.stringify(args));
  }
  const list = answer(await call({ action: 'list' }));
  assert.deepEqual(Object.keys(list), ['apps', 'runningAppIds']);
  // Found by its name, the launcher takes the name as given: only the letter case can change that way.
  assert.deepEqual(list.apps.map((a) => [a.name, a.command]), [['Dev', 'npm run dev'], ['WEB', 'vite --host']]);
  assert.deepEqual(list.apps, stored());

  const missing = await client.callTool({ name: 'apps_manage', arguments: { action: 'add', command: '  ' } }).catch((e) => e);
  assert.match(String(missing.message ?? missing.content?.[0]?.text), /command is required/);
  for (const action of ['update', 'remove', 'start', 'stop', 'logs'])
    assert.equal(failure(await call({ action, app_id: 'ghost' })), NOT_FOUND, action);
});

test('start waits for approval and runs the approved command in the space folder; logs filter and cut; stop keeps the log', async () => {
  const script = 'pwd; i=1; while [ $i -le 30 ]; do echo "line $i"; i=$((i+1)); done; echo "ERROR: Boom"; printf "É tail"; sleep 60';
  const launcher = answer(await call({ action: 'add', name: 'Printer', command: script })).created;

  const refused = await withApproval({ action: 'start', app_id: launcher.id }, false);
  assert.equal(refused.prompt.title, 'Run app launcher');
  assert.equal(refused.prompt.detail, `Run 'Printer': ${script}`);
  assert.equal(refused.result.isError, true);
  assert.deepEqual(answer(await call({ action: 'list' })).runningAppIds, []);

  const { result } = await withApproval({ action: 'start', app_id: launcher.id }, true);
  assert.deepEqual(answer(result), { started: launcher });
  await until('the whole output', async () => (await host.call('get_app_log', { id: launcher.id })).includes('É tail'));
  assert.deepEqual(answer(await call({ action: 'list' })).runningAppIds, [launcher.id]);

  const logs = async (args) => answer(await call({ action: 'logs', app_id: launcher.id, ...args }));
  const all = await logs({});
  assert.deepEqual(Object.keys(all), ['app', 'log', 'query', 'returnedLines']);
  assert.equal(all.log.split('\n')[0], scratch, 'the app runs in the space folder');
  assert.equal(all.returnedLines, 33);
  assert.equal(all.query, null);
  for (const [args, lines, query] of [
    [{ tail_lines: 0 }, ['É tail'], null],
    [{ tail_lines: 2 }, ['ERROR: Boom', 'É tail'], null],
    [{ query: 'error' }, ['ERROR: Boom'], 'error'],
    [{ query: 'é TAIL' }, ['É tail'], 'é tail'],
    [{ query: 'LINE 3', tail_lines: 10000 }, ['line 3', 'line 30'], 'line 3'],
    [{ query: '' }, null, ''],
  ]) {
    const got = await logs(args);
    if (lines) assert.deepEqual(got.log.split('\n'), lines, JSON.stringify(args));
    assert.equal(got.query, query);
    assert.equal(got.returnedLines, lines ? lines.length : 33);
  }

  assert.deepEqual(answer(await call({ action: 'stop', app_id: launcher.id })), { stopped: launcher });
  await until('the app to end', async () => (await host.call('list_running_apps')).length === 0);
  assert.equal((await logs({ tail_lines: 1 })).log, 'É tail', 'the log stays after a stop');
  assert.deepEqual(answer(await call({ action: 'stop', app_id: launcher.id })), { stopped: launcher }, 'stopping again is no failure');

  const never = answer(await call({ action: 'add', command: 'true' })).created;
  assert.deepEqual(await logs({ app_id: never.id }), { app: never, log: '', query: null, returnedLines: 0 });
});

test('after an approval wait: a launcher changed or removed meanwhile runs nothing; remove ends the app', async () => {
  const marker = path.join(scratch, 'ran');
  const launcher = answer(await call({ action: 'add', name: 'Marker', command: `touch '${marker}'; sleep 60` })).created;

  // The user (or another agent) changes the command while the approval is on screen.
  const changed = await withApproval({ action: 'start', app_id: launcher.id }, true, async () => {
    answer(await call({ action: 'update', app_id: launcher.id, command: 'echo other' }));
  });
  assert.equal(failure(changed.result), 'The workspace changed while waiting for approval. Read it again and retry.');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(existsSync(marker), false, 'nothing ran');

  // Removed meanwhile: not found.
  const gone = answer(await call({ action: 'add', name: 'Gone', command: 'true' })).created;
  const removedMeanwhile = await withApproval({ action: 'start', app_id: gone.id }, true, async () => {
    const list = stored().filter((a) => a.id !== gone.id);
    host.writeStore(key, JSON.stringify(list));
  });
  assert.equal(failure(removedMeanwhile.result), NOT_FOUND);

  // Remove of a running app: approval, the process tree ended, the list saved without it.
  const runner = answer(await call({ action: 'add', name: 'Runner', command: `echo $$ > '${marker}.pid'; sleep 60` })).created;
  await withApproval({ action: 'start', app_id: runner.id }, true);
  await until('the pid file', () => existsSync(`${marker}.pid`) && readFileSync(`${marker}.pid`, 'utf8').trim() !== '');
  const pid = Number(readFileSync(`${marker}.pid`, 'utf8').trim());
  const refusedRemove = await withApproval({ action: 'remove', name: 'runner' }, false);
  assert.equal(refusedRemove.prompt.title, 'Remove app launcher');
  assert.equal(refusedRemove.prompt.detail, "Remove launcher 'Runner' from this workspace");
  assert.ok(stored().some((a) => a.id === runner.id), 'a refusal changes nothing');
  const { result } = await withApproval({ action: 'remove', app_id: runner.id }, true);
  const removed = answer(result);
  assert.deepEqual(Object.keys(removed), ['apps', 'removed']);
  assert.equal(removed.removed.id, runner.id);
  assert.deepEqual(stored(), removed.apps);
  await until('the app process to end', () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  });
  assert.deepEqual(await host.call('list_running_apps'), []);
});
