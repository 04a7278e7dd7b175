// The agent control server from the user's side: the "AI Control" settings section switching the
// server on and connecting the agent tools, the approval dialog answering agents' requests one at a
// time, and an agent's new pane in a space that was not on screen.
import fs from "node:fs";
import path from "node:path";
import { connectAgent, startWithControlServer, terminalAgentAccess } from "./aicontrol.support.mjs";
import { assert, assertEqual, tempDir, test } from "./harness.mjs";
import { expectInk, expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { click, openWheel } from "./spaces.support.mjs";
import { paneIds, startTerminalApp, waitForText } from "./terminal.support.mjs";

const dialog = '[role="dialog"]';
const approval = '[data-slot="approval-dialog"]';
const CLIENTS = ["Claude Code", "Codex CLI", "OpenCode", "Gemini CLI", "Droid", "Pi"];

async function waitFor(app, predicate, what, timeout = 10000) {
  await app.browser.waitUntil(predicate, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

const textOf = (app, selector) => app.browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);

test("AI Control switches the server on and connects the installed agent tools", async () => {
  // A stand-in Gemini CLI: found on PATH, and configured through its settings file.
  const bin = tempDir("brivane-aicontrol-bin-");
  fs.writeFileSync(path.join(bin, "gemini"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  const app = await startTerminalApp({ bin });
  try {
    await click(app, '[data-slot="space-layer"][aria-hidden="false"] button[aria-label="Settings"]');
    await (await app.browser.$(dialog)).waitForExist({ timeout: 10000 });
    const section = '[data-slot="ai-control-settings"]';
    await waitFor(app, async () => (await textOf(app, '[data-slot="server-state"]')) === "Unavailable", "the stopped server");
    assertEqual(await textOf(app, '[data-slot="mcp-endpoint"]'), "MCP endpoint is not available", "the endpoint line");
    await expectOnScreen(app, section, "Unavailable", { name: "aicontrol-off" });
    saveShot(await screenshotOf(app, dialog), "aicontrol-off");

    await click(app, `${section} [role="switch"]`);
    await waitFor(app, async () => (await textOf(app, '[data-slot="server-state"]')) === "Running locally", "the running server");
    const endpoint = await textOf(app, '[data-slot="mcp-endpoint"]');
    assert(/^http:\/\/127\.0\.0\.1:\d+\/mcp$/.test(endpoint), `the endpoint: ${endpoint}`);
    await expectOnScreen(app, '[data-slot="mcp-endpoint"]', endpoint.replace("http://", "").replace("/mcp", ""), { name: "aicontrol-endpoint" });
    // The copy mark shows once the clipboard holds the endpoint.
    await click(app, 'button[title="Copy MCP endpoint"]');
    await waitFor(app, () => app.browser.execute(() => !!document.querySelector('button[title="Copy MCP endpoint"] .lucide-check')), "the copy mark");
    const pasted = await app.run(() => navigator.clipboard.readText());
    assertEqual(pasted, { ok: true, value: endpoint }, "the clipboard");
    const rowWords = () =>
      app.browser.execute(() =>
        [...document.querySelectorAll("[data-client-id]")].map((r) => [r.querySelector("span").textContent, r.querySelector("[data-slot=client-word]").textContent]),
      );
    await waitFor(app, async () => (await rowWords()).length === 6, "the six agent tools");
    assertEqual((await rowWords()).map((r) => r[0]), CLIENTS, "the agent tools in order");
    assertEqual((await rowWords())[3], ["Gemini CLI", "Ready"], "the stand-in Gemini CLI");
    await expectOnScreen(app, '[data-slot="mcp-clients"]', /Gemini.*READY/, { name: "aicontrol-on" });
    saveShot(await screenshotOf(app, dialog), "aicontrol-on");

    await click(app, `//div[@data-slot="ai-control-settings"]//button[normalize-space(.)="Connect all"]`);
    await waitFor(app, async () => (await rowWords())[3]?.[1] === "Connected", "Gemini CLI connected", 30000);
    await expectOnScreen(app, '[data-client-id="gemini"]', "Restart an existing agent session", { name: "aicontrol-connected" });
    saveShot(await screenshotOf(app, dialog), "aicontrol-connected");
    const settings = JSON.parse(fs.readFileSync(path.join(app.home, ".gemini", "settings.json"), "utf8"));
    assertEqual(settings.mcpServers.brivane.httpUrl, endpoint, "the endpoint in Gemini's settings");
  } finally {
    await app.stop();
    fs.rmSync(bin, { recursive: true, force: true });
  }
}, { timeoutMs: 180000 });

test("approval requests are answered one at a time, and an agent's pane shows when its space opens", async () => {
  // The server starts with the program, so the first terminal carries its endpoint and token.
  const { app, dataHome } = await startWithControlServer();
  let client;
  try {
    // A second space, never shown so far.
    const spaces = [
      { id: "space-1", name: "Terminals", hue: 140, pinned: false, defaultUrl: "about:blank", workdir: app.workdir },
      { id: "space-2", name: "Agents", hue: 20, pinned: false, defaultUrl: "about:blank", workdir: app.workdir },
    ];
    const access = await terminalAgentAccess(app);
    for (const [key, value] of [
      ["brivane-spaces", spaces],
      ["brivane-layout-space-2", { type: "terminal", id: "pane-b" }],
    ]) {
      const r = await app.invoke("save_store", { key, value: JSON.stringify(value) });
      assert(r.ok, `save_store ${key}: ${r.value}`);
    }
    await app.browser.refresh();
    await waitFor(app, () => app.browser.execute(() => !!document.querySelector("[data-pane-id]")), "the pane grid after reload", 45000);

    client = await connectAgent(access);
    const add = (command) =>
      client.callTool(
        { name: "terminals_manage", arguments: { action: "add", space_id: "space-2", title: "Agent", initial_command: command } },
        undefined,
        { timeout: 150000 },
      );
    const settled = (p) => {
      const s = { done: false, value: null };
      p.then((v) => Object.assign(s, { done: true, value: v }), (e) => Object.assign(s, { done: true, value: e }));
      return s;
    };

    const first = settled(add("echo agent-$((6*7))"));
    await (await app.browser.$(approval)).waitForExist({ timeout: 15000 });
    // A long second command: its detail scrolls inside the card, whose buttons stay in view.
    const second = settled(add("echo second-request " + Array(1500).fill("word").join(" ")));
    await new Promise((r) => setTimeout(r, 1000));
    await expectInk(app, approval, 0.02, { name: "approval-first-ink" });
    await expectOnScreen(app, approval, "Run terminal command", { name: "approval-first" });
    await expectOnScreen(app, approval, /run: echo agent\S{1,2}\$\(\(6\*7\)\)/, { name: "approval-first-detail" });
    saveShot(await screenshotOf(app, approval), "approval-first");
    const focused = () => app.browser.execute(() => document.activeElement?.textContent ?? null);
    assertEqual(await focused(), "Reject", "the focus on the first request");
    assert(!first.done && !second.done, "both requests wait");

    // A double click on "Approve once": its first click approves the first request only.
    const approve = await app.browser.$(`//div[@data-slot="approval-dialog"]//button[normalize-space(.)="Approve once"]`);
    await approve.waitForEnabled({ timeout: 5000 });
    await approve.doubleClick();
    await waitFor(app, async () => first.done, "the first request's answer", 15000);
    assert(!first.value.isError, `the first tool call: ${first.value?.content?.[0]?.text ?? first.value}`);
    const created = JSON.parse(first.value.content[0].text).createdTerminalId;
    await expectOnScreen(app, "[data-slot=approval-detail]", "second-request", { name: "approval-second" });
    saveShot(await screenshotOf(app, approval), "approval-second");
    const fit = await app.browser.execute(() => {
      const detail = document.querySelector("[data-slot=approval-detail]");
      const buttons = [...document.querySelectorAll("[data-slot=approval-dialog] button")].map((b) => b.getBoundingClientRect());
      return { scrolls: detail.scrollHeight > detail.clientHeight, inView: buttons.every((r) => r.top >= 0 && r.bottom <= window.innerHeight) };
    });
    assertEqual(fit, { scrolls: true, inView: true }, "the long detail scrolls inside the card");
    await expectInk(app, "[data-slot=approval-buttons]", 0.05, { name: "approval-second-buttons", what: "the buttons under the long detail" });
    await new Promise((r) => setTimeout(r, 1500));
    assert(!second.done, "the second request still waits after the double click");
    assertEqual(await focused(), "Reject", "the focus on the second request");

    // Enter answers the focused "Reject".
    await app.browser.keys("Enter");
    await waitFor(app, async () => second.done, "the second request's answer", 15000);
    assertEqual(second.value.content[0].text, "The user rejected this action", "the second tool call");
    await (await app.browser.$(approval)).waitForExist({ reverse: true, timeout: 5000 });

    // The space the agent changed opens with the agent's pane, which runs the approved command.
    await openWheel(app);
    await click(app, '[data-slot="wheel-item"][data-space-id="space-2"]');
    await waitFor(app, async () => (await paneIds(app)).includes(created), "the agent's pane", 20000);
    await waitForText(app, created, (t) => t.includes("agent-42"), "the approved command's output", 20000);
    await expectOnScreen(app, `[data-pane-id="${created}"]`, /agent\s?-\s?42/, { name: "agent-pane" });
    await expectOnScreen(app, `[data-pane-id="${created}"]`, "Agent", { name: "agent-pane-title" });
    saveShot(await screenshotOf(app, `[data-pane-id="${created}"]`), "agent-pane");
  } finally {
    await client?.close().catch(() => {});
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
}, { timeoutMs: 240000 });
