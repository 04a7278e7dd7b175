// workspace_health as an agent meets it: a space with repositories, launchers, a layout, a board
// and a code memory, and the sections that fail on their own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Host } from './host.mjs';

let host;
let client;
let scratch;
let project;

const call = (args) => client.callTool({ name: 'workspace_health', arguments: args });

function repo(dir, file) {
  mkdirSync(dir, { recursive: true });
  execFileSync('git', ['init', '-q', dir]);
  writeFileSync(path.join(dir, file), 'x');
}

before(async () => {
  scratch = mkdtempSync(path.join(process.env.TMPDIR ?? tmpdir(), 'brivane-health-'));
  project = path.join(scratch, 'proj');
  repo(project, 'top.txt');
  repo(path.join(project, 'b-child'), 'b.txt');
  repo(path.join(project, 'a-child'), 'a.txt');
  mkdirSync(path.join(project, 'plain'));

  host = new Host();
  host.writeStore('brivane-spaces', JSON.stringify([
    { id: 'p', name: 'Project', hue: 145, pinned: false, workdir: project },
    { id: 'gone', name: 'Gone', hue: 1, pinned: false, workdir: path.join(scratch, 'missing') },
    { id: 'bare', name: 'Bare', hue: 1, pinned: false },
  ]));
  host.writeStore('brivane-active-space', '"p"');
  host.writeStore('brivane-launcher-apps-p', JSON.stringify([{ id: 'app-1', name: 'Dev server', command: 'npm run dev' }]));
  host.writeStore('brivane-layout-p', JSON.stringify({
    type: 'split', id: 's1', direction: 'h', ratio: 0.5,
    first: { type: 'terminal', id: 't1' },
    second: { type: 'split', id: 's2', direction: 'v', ratio: 0.5, first: { type: 'terminal', id: 't2' }, second: { type: 'terminal', id: 't3' } },
  }));
  const server = await host.startMcp();
  const transport = new StreamableHTTPClientTransport(new URL(server.endpoint), {
    requestInit: { headers: { Authorization: `Bearer ${server.token}` } },
  });
  client = new Client({ name: 'brivane-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
  await host?.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('a healthy space: repositories, launchers, board, terminals and memory in one answer', async () => {
  await client.callTool({ name: 'memory_record_handoff', arguments: { title: 'Next', body: 'Wire the parts.' } });
  const result = await call({});
  assert.equal(result.isError, false, result.content[0].text);
  const health = JSON.parse(result.content[0].text);
  assert.deepEqual(Object.keys(health), ['apps', 'git', 'kanban', 'latestHandoff', 'memory', 'spaceId', 'terminals', 'workdir']);
  assert.deepEqual(health.git.map((g) => g.repository.relativePath), ['.', 'a-child', 'b-child']);
  assert.deepEqual(Object.keys(health.git[0].status), ['ahead', 'behind', 'branch', 'files', 'isRepository', 'upstream']);
  assert.deepEqual(health.git[1].status.files, [{ indexStatus: '?', originalPath: null, path: 'a.txt', worktreeStatus: '?' }]);
  assert.deepEqual(health.apps, [{ id: 'app-1', name: 'Dev server', recentErrors: [], running: false }]);
  assert.deepEqual(health.kanban, { columns: 0, highPriority: 0, tasks: 0 });
  assert.ok(existsSync(path.join(host.appData, 'kanban', 'p.json')), 'the empty board is written');
  assert.deepEqual(health.terminals, { count: 3, ids: ['t1', 't2', 't3'] });
  assert.equal(health.memory.workspaceId, 'p');
  assert.deepEqual(Object.keys(health.memory), ['branch', 'commit', 'databaseBytes', 'edgeCount', 'fileCount', 'indexedAt', 'nodeCount', 'repositoryRoot', 'symbolCount', 'workspaceId']);
  assert.equal(health.latestHandoff.title, 'Next');
  assert.equal(health.spaceId, 'p');
  assert.equal(health.workdir, project);
  assert.match(result.content[0].text, /^\{\n {2}"apps": \[/);
});

test('a board with tasks is counted, and a folder that is gone empties only its own sections', async () => {
  host.writeStore('brivane-layout-gone', '{"broken":');
  mkdirSync(path.join(host.appData, 'kanban'), { recursive: true });
  writeFileSync(path.join(host.appData, 'kanban', 'gone.json'), JSON.stringify({
    version: 1,
    columns: [
      { id: 'c1', title: 'To do', tasks: [{ id: 'k1', title: 'A', description: '', priority: 'high' }, { id: 'k2', title: 'B', description: '', priority: 'low' }] },
      { id: 'c2', title: 'Done', tasks: [{ id: 'k3', title: 'C', description: '', priority: 'high' }] },
    ],
  }));
  const health = JSON.parse((await call({ space_id: 'gone' })).content[0].text);
  assert.deepEqual(health.git, []);
  assert.equal(health.memory, null);
  assert.equal(health.latestHandoff, null);
  assert.deepEqual(health.apps, []);
  assert.deepEqual(health.kanban, { columns: 2, highPriority: 2, tasks: 3 });
  assert.deepEqual(health.terminals, { count: 0, ids: [] });
  assert.equal(readFileSync(path.join(host.appData, 'kanban', 'gone.json'), 'utf8').includes('"k3"'), true);
});

test('a space without folder, or unknown, is a tool error', async () => {
  for (const [args, text] of [
    [{ space_id: 'bare' }, "Workspace 'bare' has no working directory"],
    [{ space_id: 'nope' }, "Workspace 'nope' does not exist"],
  ]) {
    const result = await call(args);
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, text);
  }
});
