// An agent tool configured by "configure_mcp_clients" reaches the server: the SDK client connects
// with the URL and the header read back from the written Gemini CLI and OpenCode files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Host } from './host.mjs';

let host;
let server;

before(async () => {
  host = new Host({
    HOME: (dir) => path.join(dir, 'home'),
    XDG_CONFIG_HOME: (dir) => path.join(dir, 'config'),
    PATH: (dir) => `${path.join(dir, 'bin')}:/usr/bin:/bin`,
    SHELL: '/bin/false',
  });
  const bin = path.join(host.dir, 'bin');
  mkdirSync(bin, { recursive: true });
  mkdirSync(path.join(host.dir, 'home'), { recursive: true });
  for (const name of ['gemini', 'opencode']) {
    writeFileSync(path.join(bin, name), '#!/bin/sh\nexit 0\n');
    chmodSync(path.join(bin, name), 0o755);
  }
  server = await host.startMcp();
});

after(async () => {
  await host?.close();
});

async function listToolsWith(url, headers) {
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  const client = new Client({ name: 'configured-agent', version: '1.0.0' });
  await client.connect(transport);
  try {
    return (await client.listTools()).tools.map((t) => t.name);
  } finally {
    await transport.close();
  }
}

test('Gemini CLI and OpenCode files lead an agent to the tools', async () => {
  const rows = await host.call('configure_mcp_clients');
  for (const id of ['gemini', 'opencode']) {
    const row = rows.find((r) => r.id === id);
    assert.equal(row.success, true, JSON.stringify(row));
  }
  const gemini = JSON.parse(readFileSync(path.join(host.dir, 'home', '.gemini', 'settings.json'), 'utf8'));
  const geminiEntry = gemini.mcpServers.brivane;
  const opencode = JSON.parse(readFileSync(path.join(host.dir, 'config', 'opencode', 'opencode.json'), 'utf8'));
  const opencodeEntry = opencode.mcp.brivane;
  assert.equal(opencodeEntry.type, 'remote');
  assert.equal(opencodeEntry.enabled, true);

  for (const [url, headers] of [
    [geminiEntry.httpUrl, geminiEntry.headers],
    [opencodeEntry.url, opencodeEntry.headers],
  ]) {
    const tools = await listToolsWith(url, headers);
    assert.ok(tools.includes('workspaces_list'), tools.join(', '));
  }
  // The written header is the one the server checks: a stale token is turned away.
  await assert.rejects(listToolsWith(geminiEntry.httpUrl, { Authorization: `Bearer ${'0'.repeat(64)}` }));
});
