// What the suites that act as an agent share: the program started with its agent control server
// on (as a user who switched it on earlier), and an MCP client that connects with the endpoint and
// token the first terminal's environment carries, as an agent started there would.
import fs from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { assert, tempDir } from "./harness.mjs";
import { startTerminalApp, typeInto } from "./terminal.support.mjs";

const APP_ID = "com.orlo.brivane-desktop";

/** Starts the program with the server on; `dataHome` is for the caller to remove after `app.stop()`. */
export async function startWithControlServer() {
  const dataHome = tempDir("brivane-aicontrol-data-");
  fs.mkdirSync(path.join(dataHome, APP_ID), { recursive: true });
  fs.writeFileSync(path.join(dataHome, APP_ID, "mcp-enabled.dat"), "true");
  const app = await startTerminalApp({ env: { XDG_DATA_HOME: dataHome } });
  return { app, dataHome };
}

/** The endpoint and token in the environment of the terminal `paneId`. */
export async function terminalAgentAccess(app, paneId = "pane-a") {
  const seen = path.join(app.workdir, "..", `mcp-${paneId}.txt`);
  await typeInto(app, paneId, `printf '%s\\n%s\\n' "$BRIVANE_MCP_URL" "$BRIVANE_MCP_TOKEN" > ${seen}\n`);
  await app.browser.waitUntil(() => fs.existsSync(seen) && fs.readFileSync(seen, "utf8").split("\n").length >= 3, {
    timeout: 10000,
    interval: 100,
    timeoutMsg: "timed out waiting for the terminal's MCP variables",
  });
  const [url, token] = fs.readFileSync(seen, "utf8").split("\n");
  assert(url.startsWith("http://127.0.0.1:") && token.length === 64, `the terminal's MCP variables: ${url}`);
  return { url, token };
}

/** An MCP client connected with that access. */
export async function connectAgent({ url, token }) {
  const client = new Client({ name: "brivane-e2e", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  return client;
}
