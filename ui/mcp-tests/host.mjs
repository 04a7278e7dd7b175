// Drives build/brivane-host for the MCP tests: one JSON call per line in, answers and events out.
// The host writes each new MCP token to the file named by BRIVANE_TEST_TOKEN_FILE (a hook of the
// test host only), where these tests read it.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const hostPath = process.env.BRIVANE_HOST ?? path.resolve(here, '../../build/brivane-host');

// The host writes an event as {"event":<name>,"payload":<payload>}. An event is kept as its bytes
// and read when a test asks for it: an answer that the host also sends as an event (a git status
// of thousands of files) is then read once, by the client under test.
const EVENT_HEAD = Buffer.from('{"event":');
const PAYLOAD_KEY = Buffer.from(',"payload":');
function lazyEvent(line) {
  const cut = line.indexOf(PAYLOAD_KEY);
  const raw = line.subarray(cut + PAYLOAD_KEY.length, line.length - 1);
  return {
    event: JSON.parse(line.toString('utf8', EVENT_HEAD.length, cut)),
    get payload() {
      const value = JSON.parse(raw.toString('utf8'));
      Object.defineProperty(this, 'payload', { value, enumerable: true });
      return value;
    },
  };
}

export class Host {
  // `env`: added to the host's environment (a value of a function is given the host's folder).
  constructor(env = {}) {
    this.dir = mkdtempSync(path.join(process.env.TMPDIR ?? tmpdir(), 'brivane-mcp-'));
    this.tokenFile = path.join(this.dir, 'token');
    this.appData = path.join(this.dir, 'data', 'com.orlo.brivane-desktop');
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    this.channels = new Map();
    this.child = spawn(hostPath, [], {
      env: {
        ...process.env,
        XDG_DATA_HOME: path.join(this.dir, 'data'),
        BRIVANE_TEST_TOKEN_FILE: this.tokenFile,
        ...Object.fromEntries(Object.entries(env).map(([k, v]) => [k, typeof v === 'function' ? v(this.dir) : v])),
      },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.partLine = [];
    this.child.stdout.on('data', (chunk) => this.#onData(chunk));
  }

  // Lines are cut as bytes; only those that are read are decoded.
  #onData(chunk) {
    let start = 0;
    for (let end; (end = chunk.indexOf(10, start)) !== -1; start = end + 1) {
      const piece = chunk.subarray(start, end);
      const line = this.partLine.length ? Buffer.concat([...this.partLine, piece]) : piece;
      this.partLine = [];
      this.#onLine(line);
    }
    if (start < chunk.length) this.partLine.push(chunk.subarray(start));
  }

  #onLine(line) {
    if (line.subarray(0, EVENT_HEAD.length).equals(EVENT_HEAD)) {
      this.events.push(lazyEvent(line));
      this.eventWaiters = this.eventWaiters.filter((w) => !w());
      return;
    }
    const msg = JSON.parse(line.toString('utf8'));
    if ('channel' in msg) {
      const prev = this.channels.get(msg.channel) ?? Buffer.alloc(0);
      this.channels.set(msg.channel, Buffer.concat([prev, Buffer.from(msg.data, 'base64')]));
      this.eventWaiters = this.eventWaiters.filter((w) => !w());
    } else if (this.pending.has(msg.id)) {
      const { resolve, reject } = this.pending.get(msg.id);
      this.pending.delete(msg.id);
      'ok' in msg ? resolve(msg.ok) : reject(new Error(msg.err));
    }
  }

  call(cmd, args = {}) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  // The next event of this name (kept events first).
  nextEvent(name, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const take = () => {
        const i = this.events.findIndex((e) => e.event === name);
        if (i < 0) return false;
        clearTimeout(timer);
        resolve(this.events.splice(i, 1)[0].payload);
        return true;
      };
      const timer = setTimeout(() => reject(new Error(`no event ${name}`)), timeoutMs);
      if (!take()) this.eventWaiters.push(take);
    });
  }

  // Waits until the channel's bytes satisfy the predicate; answers them.
  waitChannel(channel, done, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const take = () => {
        const bytes = this.channels.get(channel) ?? Buffer.alloc(0);
        if (!done(bytes)) return false;
        clearTimeout(timer);
        resolve(bytes);
        return true;
      };
      const timer = setTimeout(() => reject(new Error(`channel ${channel} did not get what was awaited`)), timeoutMs);
      if (!take()) this.eventWaiters.push(take);
    });
  }

  writeStore(key, value) {
    mkdirSync(path.join(this.appData, 'store'), { recursive: true });
    writeFileSync(path.join(this.appData, 'store', `${key}.json`), value);
  }

  readStore(key) {
    return readFileSync(path.join(this.appData, 'store', `${key}.json`), 'utf8');
  }

  // Switches the server on; answers its endpoint and the token of this start.
  async startMcp() {
    const info = await this.call('set_mcp_enabled', { enabled: true });
    return { endpoint: info.endpoint, token: readFileSync(this.tokenFile, 'utf8').trim(), info };
  }

  async close() {
    this.child.stdin.end();
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) return resolve();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      this.child.on('exit', () => {
        clearTimeout(timer);
        resolve();
      });
    });
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// An SDK client connected to the server with its token; answers the client and its transport.
export async function connectClient(server) {
  const transport = new StreamableHTTPClientTransport(new URL(server.endpoint), {
    requestInit: { headers: { Authorization: `Bearer ${server.token}` } },
  });
  const client = new Client({ name: 'brivane-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

// A tool that may wait up to 120 s for the user's approval: its calls get more than the client's
// default time.
export const approvalTool = (getClient, name) => (args) =>
  getClient().callTool({ name, arguments: args }, undefined, { timeout: 150000 });

// The JSON answer of a call that succeeded; the text of one that failed.
export const answer = (result) => {
  assert.equal(result.isError, false, result.content[0].text);
  return JSON.parse(result.content[0].text);
};
export const failure = (result) => {
  assert.equal(result.isError, true, result.content[0].text);
  return result.content[0].text;
};

// A host whose one space "p" (active) works in a fresh scratch folder, with a client connected to
// its server; `close` ends them and removes the folder.
export async function startWithOneSpace(prefix) {
  const scratch = mkdtempSync(path.join(process.env.TMPDIR ?? tmpdir(), prefix));
  const host = new Host();
  host.writeStore('brivane-spaces', JSON.stringify([{ id: 'p', name: 'Project', hue: 1, pinned: false, workdir: scratch }]));
  host.writeStore('brivane-active-space', '"p"');
  const { client } = await connectClient(await host.startMcp());
  const close = async () => {
    await client.close();
    await host.close();
    rmSync(scratch, { recursive: true, force: true });
  };
  return { scratch, host, client, close };
}

// Starts a call of a tool, waits for its approval prompt, runs `during` and answers the prompt;
// the prompt and the call's result.
export async function callWithApproval(host, call, args, approved, during = async () => {}) {
  const pending = call(args);
  const prompt = await host.nextEvent('mcp-approval-requested');
  await during(prompt);
  assert.equal(await host.call('resolve_mcp_approval', { id: prompt.id, approved }), true);
  return { prompt, result: await pending };
}
