// The Apps tool in the real window: an app added, started (its mark turns green), its log shown
// in the log view, stopped and removed; an empty command refused; a start in a folder that is gone
// showing the native error.
import fs from "node:fs";
import { assertEqual, test } from "./harness.mjs";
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
