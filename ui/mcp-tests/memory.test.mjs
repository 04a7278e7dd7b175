// The agent's bearings and the code memory through the MCP server, as an agent in a terminal
// meets them: the official SDK client against the headless host, on a real project folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Host } from './host.mjs';

let host;
let server;
let client;
let scratch;
let project;

const textOf = (result) => result.content[0].text;
const call = (name, args = {}) => client.callTool({ name, arguments: args });
async function ok(name, args) {
  const result = await call(name, args);
  assert.equal(result.isError, false, `${name}: ${textOf(result)}`);
  return JSON.parse(textOf(result));
}
async function fails(name, args, text) {
  const result = await call(name, args);
  assert.equal(result.isError, true, `${name} should fail: ${textOf(result)}`);
  assert.equal(textOf(result), text);
}

before(async () => {
  scratch = mkdtempSync(path.join(process.env.TMPDIR ?? tmpdir(), 'brivane-memtools-'));
  project = path.join(scratch, 'proj');
  mkdirSync(path.join(project, 'src'), { recursive: true });
  // 120 files that all mention "widget", each with a symbol of its own.
  for (let i = 0; i < 120; i++)
    writeFileSync(path.join(project, 'src', `part${i}.ts`), `// widget part ${i}\nexport function widgetPart${i}() {\n  return "widget ${i}";\n}\n`);
  writeFileSync(path.join(scratch, 'outside.txt'), 'not in the project');
  mkdirSync(path.join(scratch, 'proj2'));
  writeFileSync(path.join(scratch, 'proj2', 'a.txt'), 'a sibling folder');

  host = new Host();
  host.writeStore('brivane-spaces', JSON.stringify([
    { id: 'p', name: 'Project', hue: 145, pinned: false, workdir: project },
    { id: 'bare', name: 'No folder', hue: 30.5, pinned: true },
  ]));
  host.writeStore('brivane-active-space', '"p"');
  server = await host.startMcp();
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

test('workspaces_list answers the stored spaces in value form and the active id', async () => {
  const text = textOf(await call('workspaces_list', { ignored: 1 }));
  assert.equal(
    text,
    JSON.stringify(
      {
        activeSpaceId: 'p',
        workspaces: [
          { defaultUrl: null, hue: 145, iconDataUrl: null, id: 'p', name: 'Project', pinned: false, workdir: project },
          { defaultUrl: null, hue: 30.5, iconDataUrl: null, id: 'bare', name: 'No folder', pinned: true, workdir: null },
        ],
      },
      null,
      2,
    ).replace('"hue": 145,', '"hue": 145.0,'),
  );
  const { tools } = await client.listTools();
  assert.deepEqual(tools.find((t) => t.name === 'workspaces_list').inputSchema, { properties: {}, type: 'object' });
});

test('a space never indexed has an empty status, and a refresh indexes it and tells the front end', async () => {
  const status = await ok('memory_status');
  assert.deepEqual(
    { ...status, databaseBytes: 0 },
    { workspaceId: 'p', repositoryRoot: project, branch: null, commit: null, indexedAt: null, fileCount: 0, symbolCount: 0, nodeCount: 0, edgeCount: 0, databaseBytes: 0 },
  );
  assert.ok(existsSync(path.join(host.appData, 'memory', 'p.sqlite3')));

  const summary = await ok('memory_refresh');
  assert.deepEqual(Object.keys(summary), ['scanned', 'indexed', 'unchanged', 'removed', 'skipped', 'finishedAt']);
  assert.equal(summary.indexed, 120);
  const event = await host.nextEvent('memory-updated');
  assert.deepEqual(Object.keys(event), ['result', 'spaceId']);
  assert.deepEqual(Object.keys(event.result), ['finishedAt', 'indexed', 'removed', 'scanned', 'skipped', 'unchanged']);
  assert.equal(event.spaceId, 'p');
  assert.equal((await ok('memory_status')).fileCount, 120);
});

test('search, symbols, graph and context apply their defaults and caps', async () => {
  const count = async (name, args) => (await ok(name, args)).length;
  assert.equal(textOf(await call('memory_search', { query: 'widget', limit: 0 })), '[]');
  assert.equal(await count('memory_search', { query: 'widget' }), 30);
  assert.equal(await count('memory_search', { query: 'widget', limit: 500 }), 100);
  const hit = (await ok('memory_search', { query: 'widgetPart7' }))[0];
  assert.deepEqual(Object.keys(hit), ['nodeId', 'kind', 'title', 'path', 'startLine', 'endLine', 'snippet', 'score', 'fresh']);

  const symbols = await ok('memory_get_symbol', { query: 'widgetPart7 widgetPart8' });
  assert.deepEqual(symbols.map((h) => [h.kind, h.title]).sort(), [['symbol', 'widgetPart7'], ['symbol', 'widgetPart8']]);
  assert.equal(symbols[0].startLine, 2);
  // Files mention "widget", symbols are named widgetPartN: the hits searched hold no symbol.
  assert.equal(textOf(await call('memory_get_symbol', { query: 'widget' })), '[]');

  assert.ok((await ok('memory_graph', { query: 'widget', limit: 0 })).nodes.length <= 1);
  assert.equal((await ok('memory_graph', { query: 'widget' })).nodes.length, 50);
  const wide = (await ok('memory_graph', { query: 'widget', limit: 1000 })).nodes.length;
  assert.ok(wide > 50 && wide <= 200, String(wide));
  assert.deepEqual(await ok('memory_graph', { query: '! a 1' }), { nodes: [], edges: [] });

  const small = await ok('memory_context_for_task', { task: 'change the widget parts', token_budget: 10 });
  assert.ok(small.results.length > 0 && small.estimatedTokens <= 256, JSON.stringify(small.estimatedTokens));
  const packet = await ok('memory_context_for_task', { task: 'change the widget parts' });
  assert.ok(packet.estimatedTokens > small.estimatedTokens);

  // Whatever an agent types is text, never search syntax.
  for (const query of ['"widget', 'widget*', 'NEAR(widget part)', 'title:widget', 'widget AND OR NOT', '^widget'])
    assert.ok(Array.isArray(await ok('memory_search', { query })), query);
});

test('notes are recorded, found, superseded and checked', async () => {
  const decision = await ok('memory_record_decision', { title: 'Widgets stay pure', body: 'No state in widget parts.', source_path: 'src/part1.ts' });
  assert.deepEqual(Object.keys(decision), ['id', 'externalId', 'kind', 'title', 'body', 'sourcePath', 'createdAt', 'supersededBy']);
  assert.match(decision.id, /^[0-9a-f]{64}$/);
  assert.equal(decision.kind, 'decision');
  assert.ok(Math.abs(decision.createdAt - Date.now() / 1000) < 60, 'createdAt in seconds');
  assert.deepEqual(await host.nextEvent('memory-updated'), { kind: 'decision', spaceId: 'p' });

  const handoff = await ok('memory_record_handoff', { title: 'Parts renamed', body: 'Renamed the widget parts; tests remain.' });
  assert.deepEqual(await host.nextEvent('memory-updated'), { kind: 'handoff', spaceId: 'p' });
  const found = await ok('memory_search', { query: 'widgets pure' });
  assert.equal(found[0].nodeId, decision.id);

  assert.deepEqual(await ok('memory_mark_superseded', { id: decision.id, replacement_id: handoff.id }), {
    replacement: handoff.id,
    superseded: decision.id,
  });
  assert.equal((await ok('memory_search', { query: 'widgets pure' })).find((h) => h.nodeId === decision.id).fresh, false);

  await fails('memory_mark_superseded', { id: 'nope', replacement_id: handoff.id }, 'memory note not found');
  await fails('memory_record_note', { title: '   ', body: 'x' }, 'kind, title and body are required');
  await fails('memory_record_note', { title: 't', body: 'b', source_path: '../outside.txt' }, 'source path is outside workspace');
  await fails('memory_record_note', { title: 't', body: 'b', source_path: '../proj2/a.txt' }, 'source path is outside workspace');
  // Only the two successful records told the front end.
  assert.equal(host.events.filter((e) => e.event === 'memory-updated').length, 0);
});

test('recent changes read git, and answer empty texts where there is none', async () => {
  assert.deepEqual(await ok('memory_recent_changes'), { commits: '', indexedCommit: null, workingTree: '' });
  const git = (...args) => execFileSync('git', ['-C', project, ...args], { stdio: 'ignore' });
  git('init', '-q');
  git('-c', 'user.name=t', '-c', 'user.email=t@example.com', 'commit', '-q', '--allow-empty', '-m', 'First change');
  writeFileSync(path.join(project, 'new.txt'), 'new');
  await ok('memory_refresh');
  const changes = await ok('memory_recent_changes');
  assert.match(changes.commits, /^[0-9a-f]+ \d{4}-\d{2}-\d{2} First change$/);
  assert.equal(changes.workingTree.split('\n').includes('?? new.txt'), true);
  assert.match(changes.indexedCommit, /^[0-9a-f]{40}$/);
});

test('a space is resolved before its index is opened', async () => {
  await fails('memory_status', { space_id: 'bare' }, "Workspace 'bare' has no folder");
  await fails('memory_search', { space_id: 'ghost', query: 'x' }, "Workspace 'ghost' does not exist");
  assert.equal((await ok('memory_status', { space_id: '  p ' })).workspaceId, 'p');
});
