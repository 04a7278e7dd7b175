// The Memory tool and the code memory's settings section in the real window, on a small git
// project: rebuild and read the status, search a function and open it, draw and zoom the map,
// clear through the dialog; then the settings switches and size field, read back from their file.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";
import { expectInk, expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

const TOOL = "[data-slot=memory-workspace]";
const TOOL_X = '//div[@data-slot="memory-workspace"]';
const DIALOG = '//div[@role="dialog"]';

function project(workdir) {
  const env = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", HOME: workdir };
  const git = (...args) => execFileSync("git", ["-C", workdir, ...args], { env, stdio: "ignore" });
  git("init", "-q", "-b", "main");
  fs.writeFileSync(
    path.join(workdir, "cart.ts"),
    "// The cart of a small shop.\n// Prices are in cents.\n\n// Sums a cart.\nexport function computeCartTotal(prices: number[]): number {\n  return prices.reduce((a, b) => a + b, 0);\n}\n",
  );
  git("add", ".");
  git("-c", "user.name=Tester", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first");
}

async function waitFor(app, predicate, what, timeout = 20000) {
  await app.browser.waitUntil(predicate, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

const click = async (app, selector) => {
  const el = await app.browser.$(selector);
  await el.waitForClickable({ timeout: 10000 });
  await el.click();
};
const openTab = (app, label) => click(app, `${TOOL_X}//button[@role="tab" and normalize-space(.)="${label}"]`);
const tile = (app, label) =>
  app.browser.execute(
    (label) => [...document.querySelectorAll("[data-slot=memory-tile]")].find((t) => t.firstChild.textContent === label)?.lastChild.textContent ?? null,
    label,
  );
const stateText = (app) => app.browser.execute(() => document.querySelector("[data-slot=memory-state]")?.textContent ?? null);

test("search, map and clear a project's memory from the Memory tab", async () => {
  const app = await startTerminalApp({ prepare: ({ workdir }) => project(workdir) });
  try {
    // Only Rebuild indexes here: the periodic automatic run would refill the index after Clear.
    const off = await app.invoke("memory_update_settings", {
      settings: { enabled: true, automaticIndexing: false, sessionMemory: true, maxFileSizeKb: 1024 },
    });
    assert(off.ok, `settings: ${off.value}`);

    const show = await app.browser.$('button[aria-label="Show panel"]');
    if (await show.isExisting()) await show.click();
    await click(app, 'button[aria-label="Memory"]');
    await openTab(app, "Status");
    await waitFor(app, async () => (await stateText(app)) !== "indexing" && (await tile(app, "Files")) !== null, "the status");
    await click(app, `${TOOL_X}//button[normalize-space(.)="Rebuild"]`);
    await waitFor(app, async () => (await tile(app, "Files")) === "1", "one indexed file");
    // The first tile is "Files".
    await expectOnScreen(app, "[data-slot=memory-tile]", /Files\s+1\b/, { name: "memory-status-files" });
    await expectOnScreen(app, TOOL, "Branch: main", { name: "memory-status" });
    saveShot(await screenshotOf(app, TOOL), "memory-status");

    // Search a function, see where it is, open it.
    await openTab(app, "Search");
    const field = await app.browser.$(`${TOOL} input[placeholder="Search files, symbols, decisions…"]`);
    await field.setValue("computeCartTotal");
    await app.browser.keys("Enter");
    await waitFor(app, () => app.browser.execute(() => document.querySelectorAll("[data-slot=memory-node]").length > 0), "search results");
    // The function starts on line 5.
    await expectOnScreen(app, "[data-slot=memory-node]", /cart\.ts:5\b/, { name: "memory-search" });
    await click(app, `${TOOL_X}//button[@data-slot="memory-node"][.//span[normalize-space(.)="computeCartTotal"]]`);
    await expectOnScreen(app, "[data-slot=memory-selected-node]", /SYMBOL\s*\S\s*FRESH/, { name: "memory-selected" });
    saveShot(await expectInk(app, TOOL, 0.01, { name: "memory-search", what: "the tool draws its results" }), "memory-search");
    await click(app, `${TOOL_X}//button[normalize-space(.)="Close"]`);

    // The map draws the nodes; the zoom buttons change the hint's percentage.
    await openTab(app, "Map");
    await waitFor(app, () => app.browser.execute(() => document.querySelectorAll("[data-node-id]").length > 0), "map nodes");
    saveShot(await expectInk(app, "[data-slot=memory-graph] svg", 0.005, { name: "memory-map", what: "the map draws its nodes" }), "memory-map");
    await expectOnScreen(app, "[data-slot=memory-graph] svg", "computeCartTotal", { name: "memory-map" });
    await (await app.browser.$("[data-slot=memory-graph] svg")).moveTo();
    await expectOnScreen(app, "[data-slot=memory-graph]", /scroll to zoom\s*.\s*100%/, { name: "memory-map-hint" });
    await click(app, 'button[aria-label="Zoom in"]');
    await click(app, 'button[aria-label="Zoom in"]');
    await expectOnScreen(app, "[data-slot=memory-graph]", /156%/, { name: "memory-map-zoomed" });
    await click(app, 'button[aria-label="Zoom out"]');
    await expectOnScreen(app, "[data-slot=memory-graph]", /125%/, { name: "memory-map-zoomed-out" });
    saveShot(await screenshotOf(app, TOOL), "memory-map-zoomed");

    // Clear, through the dialog, empties the index.
    await openTab(app, "Status");
    await click(app, `${TOOL_X}//button[normalize-space(.)="Clear"]`);
    await expectOnScreen(app, DIALOG, "Clear memory index", { name: "memory-clear-dialog" });
    await click(app, `${DIALOG}//button[normalize-space(.)="Clear"]`);
    await waitFor(app, async () => (await tile(app, "Files")) === "0", "an empty index");
    assertEqual(await stateText(app), "empty", "state after Clear");
    await expectOnScreen(app, TOOL, "Last indexed: Never", { name: "memory-cleared" });
    saveShot(await screenshotOf(app, TOOL), "memory-cleared");
  } finally {
    await app.stop();
  }
});

test("the DAVevaza settings section writes its switches and size to its file", async () => {
  const app = await startTerminalApp();
  try {
    const file = path.join(app.dataHome, "com.orlo.brivane-desktop", "davevaza-settings.json");
    const stored = () => (fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : null);
    await click(app, '[data-slot="space-layer"][aria-hidden="false"] button[aria-label="Settings"]');
    await click(app, `${DIALOG}//nav//button[normalize-space(.)="DAVevaza"]`);
    await expectOnScreen(app, DIALOG, "Local codebase memory", { name: "memory-settings" });

    await click(app, 'button[role="switch"][aria-label="Agent session memory"]');
    await waitFor(app, () => stored()?.sessionMemory === false, "sessionMemory false in the file");
    await expectOnScreen(app, DIALOG, "Settings saved", { name: "memory-settings-saved" });

    const size = await app.browser.$('input[aria-label="Maximum file size"]');
    await size.clearValue();
    await size.setValue("100000");
    await app.browser.keys("Tab");
    await waitFor(app, () => stored()?.maxFileSizeKb === 10240, "the size clamped to 10240 in the file");
    assertEqual(await size.getValue(), "10240", "the field shows the stored size");

    await click(app, 'button[role="switch"][aria-label="Enable DAVevaza"]');
    await waitFor(app, () => stored()?.enabled === false, "enabled false in the file");
    assert(
      await app.browser.execute(() => document.querySelector('button[role="switch"][aria-label="Automatic indexing"]').disabled),
      "the dependent switches are off while memory is",
    );
    await expectOnScreen(app, DIALOG, "Maximum file size", { name: "memory-settings-off" });
    saveShot(await expectInk(app, DIALOG, 0.01, { name: "memory-settings", what: "the section draws" }), "memory-settings");
  } finally {
    await app.stop();
  }
});
