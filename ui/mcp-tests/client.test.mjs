// The MCP server as a real agent meets it: the official TypeScript SDK client over Streamable
// HTTP against the server started by the headless host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Host } from './host.mjs';

const spaces = JSON.stringify([
  { id: 's1', name: 'One', hue: 145, pinned: true, workdir: '/tmp' },
  { id: 's2', name: 'Two', hue: 30, pinned: false },
]);

let host;
let server;

async function connect(token = server.token) {
  const transport = new StreamableHTTPClientTransport(new URL(server.endpoint), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'brivane-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

before(async () => {
  host = new Host();
  host.writeStore('brivane-spaces', spaces);
  host.writeStore('brivane-active-space', '"s1"');
  server = await host.startMcp();
});

after(async () => {
  await host?.close();
});

test('introduces itself and lists its tools sorted by name', async () => {
  const { client } = await connect();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'brivane', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /^Control the local brivane desktop application\. /);
    assert.match(client.getInstructions(), /App logs are captured stdout\/stderr from launchers in the Apps tab\.$/);
    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    const names = tools.map((t) => t.name);
    assert.deepEqual(names, [...names].sort());
    const browser = tools.find((t) => t.name === 'browser_manage');
    assert.deepEqual(browser.inputSchema.required, ['action']);
    assert.deepEqual(browser.inputSchema.$defs.BrowserAction.enum, ['status', 'navigate', 'back', 'forward', 'reload']);
    await client.ping();
  } finally {
    await client.close();
  }
});

test('browser_manage keeps the address and tells the front end', async () => {
  const { client } = await connect();
  try {
    const call = (args) => client.callTool({ name: 'browser_manage', arguments: args });

    let result = await call({ action: 'status' });
    assert.equal(result.isError, false);
    assert.equal(textOf(result), '{\n  "spaceId": "s1",\n  "url": null\n}');

    result = await call({ action: 'navigate', url: '  open files  ' });
    const searched = 'https://www.google.com/search?q=open+files';
    assert.deepEqual(JSON.parse(textOf(result)), { action: 'navigate', spaceId: 's1', url: searched });
    assert.deepEqual(await host.nextEvent('ai-control-state-changed'), {
      area: 'browser',
      spaceId: 's1',
      data: { action: 'navigate', url: searched },
    });
    assert.equal(host.readStore('brivane-browser-s1'), JSON.stringify(searched));

    result = await call({ action: 'navigate', url: 'localhost:5173', space_id: ' s2 ' });
    assert.equal(JSON.parse(textOf(result)).url, 'http://localhost:5173');
    assert.equal((await host.nextEvent('ai-control-state-changed')).spaceId, 's2');

    result = await call({ action: 'back' });
    assert.deepEqual(JSON.parse(textOf(result)), { action: 'back', spaceId: 's1', url: searched });
    assert.deepEqual((await host.nextEvent('ai-control-state-changed')).data, { action: 'back' });

    result = await call({ action: 'navigate', url: '   ' });
    assert.equal(result.isError, true);
    assert.equal(textOf(result), 'url is required');

    result = await call({ action: 'status', space_id: 'nope' });
    assert.equal(result.isError, true);
    assert.equal(textOf(result), "Workspace 'nope' does not exist");
    assert.equal(host.readStore('brivane-browser-s1'), JSON.stringify(searched));
  } finally {
    await client.close();
  }
});

test('arguments that do not fit are invalid-parameters errors with the decoder text', async () => {
  const { client } = await connect();
  try {
    const cases = [
      [{ name: 'browser_manage', arguments: { space_id: 7, action: 'open' } },
        'failed to deserialize parameters: unknown variant `open`, expected one of `status`, `navigate`, `back`, `forward`, `reload`'],
      [{ name: 'browser_manage', arguments: {} }, 'failed to deserialize parameters: missing field `action`'],
      [{ name: 'browser_manage', arguments: { action: 'status', url: 5 } },
        'failed to deserialize parameters: invalid type: integer `5`, expected a string'],
      [{ name: 'Browser_Manage', arguments: { action: 'status' } }, 'tool not found'],
    ];
    for (const [params, message] of cases) {
      await assert.rejects(client.callTool(params), (err) => {
        assert.equal(err.code, -32602);
        assert.ok(err.message.endsWith(message), err.message);
        return true;
      });
    }
  } finally {
    await client.close();
  }
});

test('sessions run side by side and end with DELETE', async () => {
  const sessions = await Promise.all([connect(), connect(), connect()]);
  const answers = await Promise.all(
    sessions.flatMap(({ client }) =>
      Array.from({ length: 10 }, () => client.callTool({ name: 'browser_manage', arguments: { action: 'status' } })),
    ),
  );
  assert.equal(answers.filter((a) => a.isError === false).length, 30);

  const { client, transport } = sessions[0];
  const id = transport.sessionId;
  assert.match(id, /^[0-9a-f]{32}$/);
  await transport.terminateSession();
  const after = await fetch(server.endpoint, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${server.token}`,
      'Mcp-Session-Id': id,
      Accept: 'application/json, text/event-stream',
      'Content-Type': 'application/json',
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
  });
  assert.equal(after.status, 404);
  assert.equal(await after.text(), 'Not Found: Session not found');
  // The other sessions were not touched by the DELETE.
  const still = await sessions[1].client.callTool({ name: 'browser_manage', arguments: { action: 'status' } });
  assert.equal(still.isError, false);
  for (const s of sessions) await s.client.close();
});

test('a wrong token is refused before anything else', async () => {
  await assert.rejects(connect('0'.repeat(64)), /401|Missing or invalid bearer token/);
  assert.equal(await host.call('resolve_mcp_approval', { id: 'approval-1-1', approved: true }), false);
});
