// A minimal MCP server written with the official TypeScript SDK (Streamable HTTP, sessions),
// serving the same read-only tool as the program's browser_manage status: it reads the same three
// store files. Baseline for bench_mcp_throughput. Prints "PORT <n>" once listening on 127.0.0.1.
// Usage: node mcp_sdk_server.mjs <ui folder> <application data folder>
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [uiDir, appData] = process.argv.slice(2);
const require = createRequire(path.join(uiDir, 'package.json'));
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { isInitializeRequest } = require('@modelcontextprotocol/sdk/types.js');
const { z } = require('zod');

const store = (key) => {
  try {
    return JSON.parse(readFileSync(path.join(appData, 'store', `${key}.json`), 'utf8'));
  } catch {
    return null;
  }
};

function makeServer() {
  const server = new McpServer({ name: 'sdk-baseline', version: '1.0.0' });
  server.registerTool(
    'browser_manage',
    {
      description: 'Browser status, as the program answers it.',
      inputSchema: {
        action: z.enum(['status', 'navigate', 'back', 'forward', 'reload']),
        space_id: z.string().nullish(),
        url: z.string().nullish(),
      },
    },
    async ({ space_id }) => {
      const spaces = store('brivane-spaces') ?? [];
      const id = space_id?.trim() || store('brivane-active-space');
      if (space_id && !spaces.some((s) => s.id === id)) {
        return { content: [{ type: 'text', text: `Workspace '${id}' does not exist` }], isError: true };
      }
      const url = store(`brivane-browser-${id}`);
      return { content: [{ type: 'text', text: JSON.stringify({ spaceId: id, url }, null, 2) }], isError: false };
    },
  );
  return server;
}

const transports = new Map();
const readBody = (req) =>
  new Promise((resolve) => {
    let data = '';
    req.on('data', (c) => (data += c));
    req.on('end', () => resolve(data ? JSON.parse(data) : undefined));
  });

const httpServer = http.createServer(async (req, res) => {
  const body = req.method === 'POST' ? await readBody(req) : undefined;
  const id = req.headers['mcp-session-id'];
  let transport = id ? transports.get(id) : undefined;
  if (!transport) {
    if (req.method !== 'POST' || !isInitializeRequest(body)) {
      res.writeHead(id ? 404 : 400).end();
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (sid) => transports.set(sid, transport),
    });
    transport.onclose = () => transports.delete(transport.sessionId);
    await makeServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
});
httpServer.listen(0, '127.0.0.1', () => console.log(`PORT ${httpServer.address().port}`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
