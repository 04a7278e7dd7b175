// The agent's memory tools against the same operations through the program's own commands, on
// one indexed tree, in the same run: memory_search over 50 queries and memory_context_for_task
// over the same texts, p50 and p95 of each road (goal: the tools' p95 at most 5 ms above the
// commands'). The MCP road is the official SDK client over Streamable HTTP to the headless host.
//   node bench/mcp_memory_tools.mjs [folder]     default: the front end's node_modules
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../ui');
const require = createRequire(path.join(uiDir, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const { Host } = await import(path.join(uiDir, 'mcp-tests/host.mjs'));

const folder = path.resolve(process.argv[2] ?? path.join(uiDir, 'node_modules'));
const queries = [
  'useState', 'createElement', 'forwardRef', 'Promise', 'function', 'export default', 'addEventListener',
  'querySelector', 'JSON parse', 'Buffer', 'process env', 'require', 'module exports', 'TypeScript',
  'interface Props', 'render', 'dispatch', 'reducer', 'Observable', 'subscribe', 'webpack', 'babel', 'plugin',
  'config', 'resolve path', 'readFileSync', 'setTimeout', 'clearTimeout', 'Symbol iterator', 'Object assign',
  'Array isArray', 'hasOwnProperty', 'prototype', 'constructor', 'async await', 'fetch', 'headers', 'WebSocket',
  'terminal', 'xterm', 'tailwind', 'radix', 'tooltip', 'dialog', 'vitest', 'expect toBe', 'describe', 'snapshot',
  'sourcemap', 'utf8 decode',
];

const pct = (v, p) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.round(p * (s.length - 1)))];
};
async function timeEach(fn) {
  const times = [];
  for (const q of queries) {
    const t0 = performance.now();
    await fn(q);
    times.push(performance.now() - t0);
  }
  return times;
}
const line = (what, t) => console.log(`  ${what.padEnd(40)} p50 ${pct(t, 0.5).toFixed(2).padStart(8)} ms   p95 ${pct(t, 0.95).toFixed(2).padStart(8)} ms`);

const host = new Host();
try {
  host.writeStore('brivane-spaces', JSON.stringify([{ id: 'bench', name: 'Bench', hue: 1, pinned: false, workdir: folder }]));
  host.writeStore('brivane-active-space', '"bench"');
  const server = await host.startMcp();
  const transport = new StreamableHTTPClientTransport(new URL(server.endpoint), {
    requestInit: { headers: { Authorization: `Bearer ${server.token}` } },
  });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  const tool = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    if (r.isError) throw new Error(`${name}: ${r.content[0].text}`);
    return r;
  };
  const t0 = performance.now();
  await tool('memory_refresh', {});
  console.log(`  index of ${folder}: ${((performance.now() - t0) / 1000).toFixed(1)} s (load ${os.loadavg()[0].toFixed(1)})`);

  for (let round = 0; round < 2; round++) {
    // Warm both roads, then measure them alternately so that both see the same machine.
    const viaCommands = await timeEach((q) => host.call('memory_search', { spaceId: 'bench', workdir: folder, query: q, limit: 30 }));
    const viaTools = await timeEach((q) => tool('memory_search', { query: q, limit: 30 }));
    const packetCommands = await timeEach((q) => host.call('memory_context_for_task', { spaceId: 'bench', workdir: folder, task: q }));
    const packetTools = await timeEach((q) => tool('memory_context_for_task', { task: q }));
    if (round === 0) continue;
    line('memory_search, program command', viaCommands);
    line('memory_search, agent tool (MCP)', viaTools);
    line('context packet, program command', packetCommands);
    line('memory_context_for_task, agent tool (MCP)', packetTools);
    const gap = (a, b) => pct(a, 0.95) - pct(b, 0.95);
    console.log(`  p95 over the commands: search ${gap(viaTools, viaCommands).toFixed(2)} ms, context ${gap(packetTools, packetCommands).toFixed(2)} ms (goal at most 5 ms)`);
  }
  await client.close();
} finally {
  await host.close();
}
