// terminals_manage as an agent meets it: the stored layout and titles it edits, the approvals it
// waits for, and what a real terminal receives from send_input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { answer, approvalTool, callWithApproval, connectClient, failure, Host } from './host.mjs';

let host;
let client;
let scratch;
let nextChannel = 1;
let server;

const LAYOUT = {
  type: 'split', id: 's1', direction: 'h', ratio: 0.5,
  first: { type: 'terminal', id: 't1' },
  second: { type: 'split', id: 's2', direction: 'v', ratio: 0.25, first: { type: 'terminal', id: 't2' }, second: { type: 'terminal', id: 't3' } },
};
const layoutKey = 'brivane-layout-p';
const titleKey = (id) => `brivane-terminal-title-p-${id}`;

const call = approvalTool(() => client, 'terminals_manage');
const storeOrNull = (key) => {
  try {
    return host.readStore(key);
  } catch {
    return null;
  }
};

const withApproval = (args, approved, during) => callWithApproval(host, call, args, approved, during);

// A terminal whose program answers every byte it receives as "<xx>" in hex.
async function byteEcho(id) {
  const script = path.join(scratch, 'bytes.sh');
  writeFileSync(script, [
    '#!/bin/sh',
    'stty raw -echo',
    'printf ready',
    'while :; do printf "<%s>" "$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d " \\n")"; done',
  ].join('\n'));
  chmodSync(script, 0o755);
  const channel = nextChannel++;
  await host.call('create_pty', { id, rows: 24, cols: 80, shell: script, onData: { __channel: channel } });
  await host.waitChannel(channel, (b) => b.toString().includes('ready'));
  return channel;
}

before(async () => {
  scratch = mkdtempSync(path.join(process.env.TMPDIR ?? tmpdir(), 'brivane-terminals-'));
  host = new Host();
  host.writeStore('brivane-spaces', JSON.stringify([
    { id: 'p', name: 'Project', hue: 1, pinned: false, workdir: scratch },
    { id: 'empty', name: 'Empty', hue: 1, pinned: false, workdir: scratch },
  ]));
  host.writeStore('brivane-active-space', '"p"');
  server = await host.startMcp();
  ({ client } = await connectClient(server));
});

after(async () => {
  await client?.close();
  await host?.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('list, rename, add and close edit the stored layout and titles', async () => {
  host.writeStore(layoutKey, JSON.stringify(LAYOUT));
  host.writeStore(titleKey('t2'), '"Server"');
  host.writeStore(titleKey('t3'), '42');

  const listed = await call({ action: 'list' });
  assert.match(listed.content[0].text, /^\{\n {2}"layout": \{\n {4}"direction": "h",\n {4}"first": \{\n {6}"id": "t1",\n {6}"type": "terminal"/);
  assert.deepEqual(answer(listed).terminals, [
    { id: 't1', title: 'Terminal' }, { id: 't2', title: 'Server' }, { id: 't3', title: 'Terminal' },
  ]);

  assert.deepEqual(answer(await call({ action: 'rename', terminal_id: ' t1 ', title: '  Build  ' })), { terminalId: 't1', title: 'Build' });
  assert.equal(host.readStore(titleKey('t1')), '"Build"');
  const titled = await host.nextEvent('ai-control-state-changed');
  assert.deepEqual(titled, { area: 'terminalTitle', spaceId: 'p', data: null, paneId: 't1', title: 'Build' });
  assert.deepEqual(answer(await call({ action: 'rename', terminal_id: 't1' })), { terminalId: 't1', title: '' });
  assert.equal(storeOrNull(titleKey('t1')), null);
  await host.nextEvent('ai-control-state-changed');

  // add without a target splits the last pane to the right; no command needs no approval.
  const added = answer(await call({ action: 'add', title: ' Logs ', initial_command: '   ' }));
  assert.match(added.createdTerminalId, /^terminal-\d+-\d+$/);
  assert.equal(added.initialCommand, null);
  assert.equal(added.title, 'Logs');
  const split = added.layout.second.second;
  assert.match(split.id, /^split-\d+-\d+$/);
  assert.deepEqual({ ...split, id: 'x' }, {
    type: 'split', id: 'x', direction: 'h', ratio: 0.5,
    first: { id: 't3', type: 'terminal' }, second: { id: added.createdTerminalId, type: 'terminal' },
  });
  assert.deepEqual(JSON.parse(host.readStore(layoutKey)), added.layout);
  assert.ok(host.readStore(layoutKey).startsWith('{"type":"split","id":"s1","direction":"h","ratio":0.5,"first":{"type":"terminal","id":"t1"}'));
  assert.equal(host.readStore(titleKey(added.createdTerminalId)), '"Logs"');
  const event = await host.nextEvent('ai-control-state-changed');
  assert.deepEqual(event, { area: 'terminals', spaceId: 'p', data: added.layout, paneId: added.createdTerminalId, title: 'Logs' });

  const down = answer(await call({ action: 'add', target_terminal_id: 't1', direction: 'down' }));
  assert.equal(down.layout.first.direction, 'v');
  assert.equal(down.title, null);
  await host.nextEvent('ai-control-state-changed');

  // close: the sibling moves up with its own subtree; the title entry goes.
  host.writeStore(titleKey('t2'), '"Server"');
  const { prompt, result } = await withApproval({ action: 'close', terminal_id: 't2' }, true);
  assert.deepEqual(prompt, { id: prompt.id, title: 'Close terminal', detail: 'Close terminal t2 and stop its running process' });
  const closed = answer(result);
  assert.equal(closed.closedTerminalId, 't2');
  assert.deepEqual(closed.layout.second, split);
  assert.equal(storeOrNull(titleKey('t2')), null);
  assert.deepEqual(JSON.parse(host.readStore(layoutKey)), closed.layout);
  assert.deepEqual(await host.nextEvent('ai-control-state-changed'), { area: 'terminals', spaceId: 'p', data: closed.layout });

  // closing the only pane leaves one fresh terminal.
  host.writeStore(layoutKey, '{"type":"terminal","id":"only"}');
  const last = answer((await withApproval({ action: 'close', terminal_id: 'only' }, true)).result);
  assert.match(last.layout.id, /^terminal-\d+-\d+$/);
  assert.equal(last.layout.type, 'terminal');
  await host.nextEvent('ai-control-state-changed');
});

test('failures and protocol errors', async () => {
  host.writeStore(layoutKey, JSON.stringify(LAYOUT));
  const cases = [
    [{ action: 'list', space_id: 'empty' }, 'Workspace terminal layout does not exist'],
    [{ action: 'add', space_id: 'empty' }, 'Workspace terminal layout does not exist'],
    [{ action: 'list', space_id: 'nope' }, "Workspace 'nope' does not exist"],
    [{ action: 'add', target_terminal_id: ' t1' }, 'Target terminal not found. Call terminals_manage with action=list first.'],
    [{ action: 'rename', terminal_id: 't9', title: 'x' }, 'Terminal not found.'],
    [{ action: 'close', terminal_id: 't9' }, 'Terminal not found.'],
    [{ action: 'send_input', terminal_id: 't9', input: 'x' }, 'Terminal not found.'],
    [{ action: 'send_input', terminal_id: 't1', input: 'x' }, 'PTY not found'],
  ];
  for (const [args, text] of cases) assert.equal(failure(await call(args)), text, JSON.stringify(args));
  host.writeStore('brivane-layout-empty', '{"type":"terminal"}');
  assert.match(failure(await call({ action: 'list', space_id: 'empty' })), /missing field `id`/);

  const protocol = [
    [{ action: 'rename' }, 'terminal_id is required'],
    [{ action: 'close', terminal_id: '  ' }, 'terminal_id is required'],
    [{ action: 'send_input', terminal_id: 't1' }, 'input is required'],
    [{ action: 'send_input', terminal_id: 't1', input: '' }, 'input is required'],
  ];
  for (const [args, text] of protocol) {
    await assert.rejects(call(args), (err) => {
      assert.equal(err.code, -32602);
      assert.match(err.message, new RegExp(text));
      return true;
    });
  }
  assert.equal(host.readStore(layoutKey), JSON.stringify(LAYOUT), 'no failure wrote the layout');
});

test('a refused command leaves layout and titles byte for byte; an approved one runs as shown', async () => {
  host.writeStore(layoutKey, JSON.stringify(LAYOUT));
  const before = host.readStore(layoutKey);
  const refused = await withApproval({ action: 'add', title: 'Never', initial_command: ' rm -rf x\u202e\u001b ' }, false);
  assert.equal(refused.prompt.title, 'Run terminal command');
  assert.equal(refused.prompt.detail, 'Open a terminal and run: rm -rf x\\u{202e}\\u{1b}');
  assert.equal(failure(refused.result), 'The user rejected this action');
  assert.equal(host.readStore(layoutKey), before);
  const titles = host.events.filter((e) => e.event === 'ai-control-state-changed');
  assert.deepEqual(titles, [], 'nothing emitted');

  const approved = await withApproval({ action: 'add', title: 'Dev', initial_command: 'npm run dev' }, true);
  const added = answer(approved.result);
  assert.equal(added.initialCommand, 'npm run dev');
  assert.equal(host.readStore(titleKey(added.createdTerminalId)), '"Dev"');
  const event = await host.nextEvent('ai-control-state-changed');
  assert.equal(event.command, 'npm run dev');
  assert.equal(event.title, 'Dev');
});

test('what the front end saves during the wait survives; a pane removed meanwhile is not found', async () => {
  host.writeStore(layoutKey, JSON.stringify(LAYOUT));
  const theirs = { type: 'split', id: 's9', direction: 'v', ratio: 0.5, first: LAYOUT, second: { type: 'terminal', id: 't4' } };
  const { result } = await withApproval({ action: 'add', target_terminal_id: 't1', initial_command: 'make' }, true, async () => {
    await host.call('save_store', { key: layoutKey, value: JSON.stringify(theirs) });
  });
  const added = answer(result);
  assert.equal(added.layout.id, 's9', 'the front end split is kept');
  assert.equal(added.layout.second.id, 't4');
  assert.equal(added.layout.first.first.second.id, added.createdTerminalId);
  await host.nextEvent('ai-control-state-changed');

  const gone = await withApproval({ action: 'close', terminal_id: 't4' }, true, async () => {
    await host.call('save_store', { key: layoutKey, value: JSON.stringify(LAYOUT) });
  });
  assert.equal(failure(gone.result), 'Terminal not found.');
  assert.equal(host.readStore(layoutKey), JSON.stringify(LAYOUT));

  const target = await withApproval({ action: 'add', target_terminal_id: 't3', initial_command: 'make' }, true, async () => {
    await host.call('save_store', { key: layoutKey, value: '{"type":"terminal","id":"t1"}' });
  });
  assert.equal(failure(target.result), 'Target terminal not found. Call terminals_manage with action=list first.');
  assert.equal(host.readStore(layoutKey), '{"type":"terminal","id":"t1"}');
});

test('send_input types into the real terminal; control characters and submit ask first', async () => {
  host.writeStore(layoutKey, JSON.stringify(LAYOUT));
  const channel = await byteEcho('t1');
  const hex = (text) => [...Buffer.from(text)].map((b) => `<${b.toString(16).padStart(2, '0')}>`).join('');
  const seen = (text) => host.waitChannel(channel, (b) => b.toString().endsWith(hex(text)));

  assert.deepEqual(answer(await call({ action: 'send_input', terminal_id: 't1', input: '  ab\t' })), { sent: true, submitted: false, terminalId: 't1' });
  await seen('  ab\t');

  const cases = [
    // [input, submit, detail, bytes]
    ['ls\n', false, 'Send to terminal t1: ls\\n', 'ls\n'],
    ['x\u0003', false, 'Send to terminal t1: x\\u{3}', 'x\u0003'],
    ['make test', true, 'Send to terminal t1: make test', 'make test\r'],
  ];
  for (const [input, submit, detail, bytes] of cases) {
    const { prompt, result } = await withApproval({ action: 'send_input', terminal_id: 't1', input, submit }, true);
    assert.deepEqual([prompt.title, prompt.detail], ['Submit terminal input', detail]);
    assert.deepEqual(answer(result), { sent: true, submitted: submit, terminalId: 't1' });
    await seen(bytes);
  }

  const refused = await withApproval({ action: 'send_input', terminal_id: 't1', input: 'rm -rf /', submit: true }, false);
  assert.equal(failure(refused.result), 'The user rejected this action');
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(host.channels.get(channel).toString().endsWith(hex('make test\r')), 'nothing typed after a refusal');
  await host.call('kill_pty', { id: 't1' });
});

test('an approval answers once: true, then false', async () => {
  host.writeStore(layoutKey, JSON.stringify(LAYOUT));
  const pending = call({ action: 'close', terminal_id: 't3' });
  const prompt = await host.nextEvent('mcp-approval-requested');
  assert.equal(await host.call('resolve_mcp_approval', { id: prompt.id, approved: false }), true);
  assert.equal(await host.call('resolve_mcp_approval', { id: prompt.id, approved: true }), false);
  assert.equal(failure(await pending), 'The user rejected this action');
  assert.equal(host.readStore(layoutKey), JSON.stringify(LAYOUT));
});

test('a call the client gave up on, or whose session ended, never runs later', async () => {
  host.writeStore(layoutKey, JSON.stringify(LAYOUT));
  // The client's own time limit: it sends notifications/cancelled and gives up.
  const { client: impatient } = await connectClient(server);
  const gaveUp = impatient.callTool({ name: 'terminals_manage', arguments: { action: 'close', terminal_id: 't3' } }, undefined, { timeout: 1000 });
  const first = await host.nextEvent('mcp-approval-requested');
  await assert.rejects(gaveUp, /timed out/i);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await host.call('resolve_mcp_approval', { id: first.id, approved: true }), false);
  await impatient.close();

  // The session ends (DELETE) while the call waits.
  const { client: leaving, transport } = await connectClient(server);
  const dropped = leaving.callTool({ name: 'terminals_manage', arguments: { action: 'close', terminal_id: 't2' } }, undefined, { timeout: 150000 }).catch(() => 'gone');
  const second = await host.nextEvent('mcp-approval-requested');
  await transport.terminateSession();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await host.call('resolve_mcp_approval', { id: second.id, approved: true }), false);
  await leaving.close();
  await dropped;

  assert.equal(host.readStore(layoutKey), JSON.stringify(LAYOUT), 'nothing was closed');
});
