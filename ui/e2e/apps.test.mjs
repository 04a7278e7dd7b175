// The Apps tool in the real window: an app added, started (its mark turns green), its log shown
// in the log view, stopped and removed; an empty command refused; a start in a folder that is gone
// showing the native error; an app an agent adds and starts showing there with its live log.
import fs from "node:fs";
import { connectAgent, startWithControlServer, terminalAgentAccess } from "./aicontrol.support.mjs";
import { assert, assertEqual, test } from "./harness.mjs";
import { expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { clickButton } from "./apps.support.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

const tool = '[data-slot="app-launcher-workspace"]';

async function waitFor(app, what, predicate, timeout = 15000) {
  await app.browser.waitUntil(predicate, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

const running = (app) => app.browser.execute(() => document.querySelector('[data-slot="app-status"]')?.dataset.running);
const errorLine = (app) => app.browser.execute(() => document.querySelector('[data-slot="app-error"]')?.textContent ?? null);

async function addApp(app, command) {
  await (await app.browser.$('input[placeholder="Command, e.g. code ."]')).setValue(command);
  await clickButton(app, "Add app");
}

test("the Apps tool runs an app and shows its log", async () => {
  const app = await startTerminalApp();
  try {
    await (await app.browser.$('button[title="Show panel"]')).click();
    await (await app.browser.$('button[aria-label="Apps"]')).click();
    await expectOnScreen(app, tool, "No apps yet", { name: "apps-empty" });

    await clickButton(app, "Add app");
    await waitFor(app, "the empty command's error", async () => (await errorLine(app)) === "Enter a command to launch.");
    await expectOnScreen(app, tool, "Enter a command to launch.");

    await addApp(app, "echo hello-app; sleep 30");
    await waitFor(app, "the new row", async () => (await errorLine(app)) === null && (await running(app)) === "false");
    await clickButton(app, "Start");
    await waitFor(app, "the running mark", async () => (await running(app)) === "true");
    saveShot(await screenshotOf(app, tool), "apps-running");

    await app.browser.execute(() => document.querySelector('[data-slot="app-row"]').click());
    await waitFor(app, "the log text", async () =>
      app.browser.execute(() => document.querySelector('[data-slot="app-log-terminal"]')?.textContent.includes("hello-app")),
    );
    await expectOnScreen(app, '[data-slot="app-log-terminal"]', "hello-app", { name: "apps-log" });
    saveShot(await screenshotOf(app, tool), "apps-log-view");

    await clickButton(app, "Stop");
    await waitFor(app, "the stopped mark", async () => (await running(app)) === "false");
    await clickButton(app, "Back to apps");
    await clickButton(app, "Remove");
    await expectOnScreen(app, tool, "No apps yet");

    // The space's folder is gone: the start's native error shows in the error line.
    await addApp(app, "echo never");
    fs.rmSync(app.workdir, { recursive: true, force: true });
    await clickButton(app, "Start");
    await waitFor(app, "the start error", async () => (await errorLine(app)) !== null);
    assertEqual(await errorLine(app), "No such file or directory (os error 2)", "error line");
    assertEqual(await running(app), "false", "mark after a failed start");
    await expectOnScreen(app, tool, "No such file or directory", { name: "apps-start-error" });
    saveShot(await screenshotOf(app, tool), "apps-start-error");
  } finally {
    await app.stop();
  }
});

test("an app an agent adds and starts shows in the Apps tool with its live log", async () => {
  const { app, dataHome } = await startWithControlServer();
  let client;
  try {
    client = await connectAgent(await terminalAgentAccess(app));
    const call = async (args) => {
      const r = await client.callTool({ name: "apps_manage", arguments: { space_id: "space-1", ...args } }, undefined, { timeout: 60000 });
      assert(!r.isError, `apps_manage ${args.action}: ${r.content?.[0]?.text}`);
      return JSON.parse(r.content[0].text);
    };

    await (await app.browser.$('button[title="Show panel"]')).click();
    await (await app.browser.$('button[aria-label="Apps"]')).click();
    await expectOnScreen(app, tool, "No apps yet");

    // The agent's new launcher shows in the list at once.
    const command = "i=0; while [ $i -lt 600 ]; do i=$((i+1)); echo tick-$i; sleep 0.2; done";
    const { created } = await call({ action: "add", name: "agent-ticker", command });
    await expectOnScreen(app, tool, "agent-ticker", { name: "apps-agent-added" });

    // Its start waits for the user's approval; then the tool finds it running.
    const started = call({ action: "start", app_id: created.id });
    await (await app.browser.$('[data-slot="approval-dialog"]')).waitForExist({ timeout: 15000 });
    await expectOnScreen(app, '[data-slot="approval-dialog"]', "Run app launcher", { name: "apps-agent-approval" });
    // ("Approve once" acts only once the request has been on screen a moment.)
    await new Promise((r) => setTimeout(r, 600));
    await (await app.browser.$(`//div[@data-slot="approval-dialog"]//button[normalize-space(.)="Approve once"]`)).click();
    assertEqual((await started).started.id, created.id, "the started launcher");
    await waitFor(app, "the running mark", async () => (await running(app)) === "true", 10000);

    // Its log view shows the lines it printed before the view opened, then each new one.
    await app.browser.execute(() => document.querySelector('[data-slot="app-row"]').click());
    const ticks = () =>
      app.browser.execute(() => [...(document.querySelector('[data-slot="app-log-terminal"]')?.textContent ?? "").matchAll(/tick-(\d+)/g)].map((m) => Number(m[1])));
    const lastTick = async () => Math.max(0, ...(await ticks()));
    await waitFor(app, "the log's first lines", async () => (await lastTick()) >= 2);
    const atOpen = await lastTick();
    await waitFor(app, "new lines in the open view", async () => (await lastTick()) >= atOpen + 5);
    const later = await lastTick();
    // Every line once, in order: none lost or shown twice where the log and the live lines meet.
    const shown = await ticks();
    assertEqual(shown, Array.from({ length: shown.length }, (_, i) => i + 1), "the lines in the view");
    await expectOnScreen(app, '[data-slot="app-log-terminal"]', new RegExp(`tick-${later}`), { name: "apps-agent-live" });
    saveShot(await screenshotOf(app, tool), "apps-agent-live");

    // The agent stops it, and the tool's poll finds it stopped.
    await call({ action: "stop", app_id: created.id });
    await waitFor(app, "the stopped mark", async () => (await running(app)) === "false", 10000);
  } finally {
    await client?.close().catch(() => {});
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
}, { timeoutMs: 180000 });
