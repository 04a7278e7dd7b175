// Spaces in the real window: a space made through the wizard leaves its store and board files,
// the wheel switches between spaces, and deleting a space takes its files and its terminals.
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";
import { buttonByText, click, openManager, openWheel } from "./spaces.support.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

async function withApp(fn) {
  const app = await startTerminalApp();
  try {
    await fn(app);
  } finally {
    await app.stop();
  }
}

/** The application data folder inside the test's XDG_DATA_HOME (the one that holds "store"). */
function appDataDir(app) {
  const dir = fs.readdirSync(app.dataHome).map((d) => path.join(app.dataHome, d)).find((d) => fs.existsSync(path.join(d, "store")));
  assert(dir, "the store folder exists");
  return dir;
}

const storeFile = (app, key) => path.join(appDataDir(app), "store", key + ".json");
const readStoreFile = (app, key) => {
  const file = storeFile(app, key);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : undefined;
};

async function waitFor(app, predicate, what, timeout = 10000) {
  await app.browser.waitUntil(predicate, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

function leaves(pane) {
  return pane.type === "terminal" ? [pane.id] : [...leaves(pane.first), ...leaves(pane.second)];
}

/** Clicks a row's action, shown while the pointer is over the row. */
async function rowAction(app, spaceId, label) {
  const row = await app.browser.$(`li[data-space-id="${spaceId}"]`);
  await row.moveTo();
  await click(app, `li[data-space-id="${spaceId}"] button[aria-label="${label}"]`);
}


const activeLayer = (app) =>
  app.browser.execute(() => document.querySelector('[data-slot="space-layer"][aria-hidden="false"]')?.getAttribute("data-space-id") ?? null);

test("create a 2x2 space through the wizard, switch with the wheel, delete it", () =>
  withApp(async (app) => {
    // Create.
    await openManager(app);
    await (await buttonByText(app, "New workspace")).click();
    const name = await app.browser.$('input[aria-label="Workspace name"]');
    await name.waitForExist({ timeout: 5000 });
    await name.setValue("Web app");
    await (await buttonByText(app, "Next")).click();
    await (await app.browser.$('input[aria-label="Project folder"]')).setValue(app.workdir);
    await (await buttonByText(app, "Next")).click();
    await (await buttonByText(app, "Grid 2x2")).click();
    await click(app, 'button[aria-label="Add Codex"]');
    await (await buttonByText(app, "Create workspace")).click();

    await waitFor(app, async () => (await readStoreFile(app, "brivane-spaces"))?.length === 2, "the new space in brivane-spaces").catch(async (err) => {
      const alert = await app.browser.$('[role="alert"]');
      throw (await alert.isExisting()) ? new Error(`the manager says: ${await alert.getText()}`) : err;
    });
    const [first, web] = readStoreFile(app, "brivane-spaces");
    assertEqual(first.id, "space-1", "the first space stays first");
    assertEqual({ ...web, id: undefined }, { id: undefined, name: "Web app", hue: 145, pinned: true, workdir: app.workdir }, "the new record");
    assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(web.id), `a v4 UUID: ${web.id}`);
    await waitFor(app, async () => readStoreFile(app, "brivane-active-space") === web.id, "the new space active");
    const layout = readStoreFile(app, "brivane-layout-" + web.id);
    const ids = leaves(layout);
    assertEqual([layout.direction, layout.ratio, layout.first.direction, layout.second.direction], ["v", 0.5, "h", "h"], "a 2x2 grid");
    assertEqual(ids.length, 4, "four panes");
    assertEqual(readStoreFile(app, "brivane-startup-agents-" + web.id), { [ids[0]]: "codex" }, "codex in the first pane");
    const board = path.join(appDataDir(app), "kanban", web.id + ".json");
    assertEqual(JSON.parse(fs.readFileSync(board, "utf8")), { version: 1, columns: [] }, "the empty board");
    await waitFor(app, async () => (await activeLayer(app)) === web.id, "the new space on screen");
    await waitFor(
      app,
      async () => (await app.browser.execute((id) => document.querySelectorAll(`[data-space-id="${id}"] [data-pane-id]`).length, web.id)) === 4,
      "four panes on screen",
    );
    assertEqual(
      await app.browser.execute((id) => [...document.querySelectorAll(`[data-space-id="${id}"] [data-pane-id]`)].map((e) => e.getAttribute("data-pane-id")), web.id),
      ids,
      "the grid shows the stored layout",
    );

    // Pin the first space so that the wheel shows both, then switch to it with the wheel.
    await openManager(app);
    await rowAction(app, "space-1", "Pin to sidebar");
    await waitFor(app, async () => readStoreFile(app, "brivane-spaces")?.[0]?.pinned === true, "space-1 pinned");
    await (await buttonByText(app, "Close")).click();
    await openWheel(app);
    const caption = await app.browser.execute(() => document.querySelector("[data-slot=wheel-name]")?.textContent ?? "");
    assert(caption.includes("Active space") && caption.includes("Web app"), `the wheel opens on the active space: ${caption}`);
    await click(app, '[data-slot="wheel-item"][data-space-id="space-1"]');
    await waitFor(app, async () => readStoreFile(app, "brivane-active-space") === "space-1", "space-1 active");
    await waitFor(app, async () => (await activeLayer(app)) === "space-1", "space-1 on screen");

    // Delete the new space: its files and its terminals go.
    await waitFor(
      app,
      async () => {
        const live = await app.browser.execute(() => window.__BRIVANE_TERMINALS__.ids());
        return ids.every((id) => live.includes(id));
      },
      "the new space's terminals",
    );
    await openManager(app);
    await rowAction(app, web.id, "Delete space");
    await waitFor(app, async () => readStoreFile(app, "brivane-spaces")?.length === 1, "the space removed from the list");
    await waitFor(app, async () => !fs.existsSync(storeFile(app, "brivane-layout-" + web.id)), "its layout file gone");
    assert(!fs.existsSync(storeFile(app, "brivane-startup-agents-" + web.id)), "its startup agents file gone");
    assert(!fs.existsSync(board), "its board file gone");
    assertEqual(readStoreFile(app, "brivane-active-space"), "space-1", "the active space stays");
    await waitFor(
      app,
      async () => (await app.browser.execute(() => window.__BRIVANE_TERMINALS__.ids())).every((id) => !ids.includes(id)),
      "the deleted space's terminals ended",
    );
  }));

test("a creation that fails says why in the manager and writes nothing", () =>
  withApp(async (app) => {
    // A file where the board folder should be makes the board, and so the space, impossible.
    fs.writeFileSync(path.join(appDataDir(app), "kanban"), "not a folder");
    const before = readStoreFile(app, "brivane-spaces");
    await openManager(app);
    await (await buttonByText(app, "New workspace")).click();
    await (await app.browser.$('input[aria-label="Workspace name"]')).setValue("Doomed");
    await (await buttonByText(app, "Next")).click();
    await (await buttonByText(app, "Next")).click();
    await (await buttonByText(app, "Create workspace")).click();
    const alert = await app.browser.$('[role="alert"]');
    await alert.waitForExist({ timeout: 5000, timeoutMsg: "no message in the manager" });
    assert((await alert.getText()).startsWith("The workspace could not be created: "), await alert.getText());
    assert(await (await app.browser.$('[data-slot="space-count"]')).isExisting(), "the manager stays open");
    assertEqual(readStoreFile(app, "brivane-spaces"), before, "the list is unchanged");
  }));
