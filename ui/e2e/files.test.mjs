// The files panel and the Editor tool in the real window, on a real project folder: mentions typed
// into a real shell, files opened, edited and saved to disk, and the questions that keep work
// from being lost.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";
import { expectInk, expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { startTerminalApp, waitForText } from "./terminal.support.mjs";

const PANE = "pane-a";

async function waitFor(app, what, predicate, timeout = 15000) {
  await app.browser.waitUntil(predicate, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

/** A CSS string for an attribute value (a file name may hold a line feed or a quotation mark). */
const cssString = (value) => '"' + value.replace(/[\\"]/g, "\\$&").replace(/\n/g, "\\a ") + '"';
const row = (app, scope, file) => app.browser.$(`[data-slot=${scope}] [data-path=${cssString(file)}]`);

async function clickRow(app, scope, file) {
  const el = await row(app, scope, file);
  await el.waitForExist({ timeout: 15000, timeoutMsg: `no row for ${file}` });
  await el.click();
}

/** Empties the shell's input line (Ctrl+U), so the next mention is read alone. */
const clearLine = (app) => app.invoke("write_pty", { id: PANE, data: "\u0015" });

/** The prompt line of the pane's screen: its last non-empty line. */
async function promptLine(app) {
  const text = await app.browser.execute((id) => window.__BRIVANE_TERMINALS__.text(id), PANE);
  return (text ?? "").split("\n").filter((l) => l.trim() !== "").pop() ?? "";
}

async function dragRowOntoPane(app, file) {
  const from = await row(app, "files-tree", file);
  const pane = await app.browser.$(`[data-pane-id="${PANE}"] [data-pane-body]`);
  await app.browser
    .action("pointer")
    .move({ origin: from })
    .down({ button: 0 })
    .move({ origin: from, x: 8, y: 3 })
    .move({ origin: pane })
    .move({ origin: pane, x: 5, y: 5 })
    .up({ button: 0 })
    .perform();
}

function withProject(files) {
  return async (fn) => {
    const app = await startTerminalApp({ layout: { type: "terminal", id: PANE } });
    try {
      for (const [rel, content] of Object.entries(files)) {
        fs.mkdirSync(path.dirname(path.join(app.workdir, rel)), { recursive: true });
        fs.writeFileSync(path.join(app.workdir, rel), content);
      }
      await waitForText(app, PANE, (t) => /[$#] *$/.test(t.trimEnd()), "the shell's prompt");
      await fn(app);
    } finally {
      await app.stop();
    }
  };
}

test("files panel: a click types the file's tag, a drag types a folder's, a line feed in a name is blanked", () =>
  withProject({ "src/main.ts": "export {};\n", "odd\nname.txt": "x" })(async (app) => {
    const { workdir } = app;
    await (await app.browser.$('button[aria-label="Show files"]')).click();
    await clickRow(app, "files-tree", path.join(workdir, "src"));
    await expectOnScreen(app, "[data-slot=files-tree]", /main\.ts[\s\S]*odd name\.txt/, { name: "files-panel-tree" });
    await clickRow(app, "files-tree", path.join(workdir, "src", "main.ts"));
    await waitFor(app, "@src/main.ts at the prompt", async () => (await promptLine(app)).endsWith("@src/main.ts"));
    // The clicked row shows its check mark for a while.
    assert(
      await app.browser.execute((p) => document.querySelector(`[data-path="${p}"]`)?.className.includes("22c55e"), path.join(workdir, "src", "main.ts")),
      "the clicked row is marked",
    );
    await expectOnScreen(app, `[data-pane-id="${PANE}"] [data-pane-body]`, "@src/main.ts", { name: "files-panel-click" });

    await clearLine(app);
    await dragRowOntoPane(app, path.join(workdir, "src"));
    await waitFor(app, "@src/ at the prompt", async () => (await promptLine(app)).endsWith("@src/"));
    await expectOnScreen(app, `[data-pane-id="${PANE}"] [data-pane-body]`, /@\s*s\s*r\s*c\s*\//, { name: "files-panel-drag" });
    // The drag neither toggled the folder nor typed the tag twice.
    assertEqual(await (await row(app, "files-tree", path.join(workdir, "src"))).getAttribute("aria-expanded"), "true", "folder still open");

    await clearLine(app);
    await dragRowOntoPane(app, path.join(workdir, "odd\nname.txt"));
    await waitFor(app, "the blanked name at the prompt", async () => (await promptLine(app)).endsWith("@odd name.txt"));
    const screen = await app.browser.execute((id) => window.__BRIVANE_TERMINALS__.text(id), PANE);
    assert(!/command not found|No such file/.test(screen), `no command ran:\n${screen}`);
    saveShot(await screenshotOf(app, "body"), "files-panel");

    await (await app.browser.$('button[aria-label="Hide files"]')).click();
  }),
);

async function openEditor(app) {
  await (await app.browser.$('button[aria-label="Show panel"]')).click();
  await (await app.browser.$('button.workspace-tab[aria-label="Editor"]')).click();
  await (await app.browser.$("[data-slot=editor-tree]")).waitForExist({ timeout: 20000 });
}

const statusText = (app) => app.browser.execute(() => document.querySelector("[data-slot=editor-status]")?.textContent ?? "");
const editorText = (app) => app.browser.execute(() => window.__BRIVANE_EDITOR__?.text() ?? null);
const tabModified = (app, file) =>
  app.browser.execute((p) => !!document.querySelector(`[data-slot=editor-tabs] [data-path="${p}"] [data-slot=modified-dot]`), file);

async function openFile(app, file, expected) {
  await clickRow(app, "editor-tree", file);
  await waitFor(app, `${path.basename(file)} in the editor`, async () => (await editorText(app)) === expected);
}

/** Puts the caret at the start (or end) of the text with the real keyboard and types. */
async function typeAt(app, where, keys) {
  await (await app.browser.$("[data-slot=code-editor] .cm-content")).click();
  await app.browser.keys(["Control", where === "start" ? "Home" : "End"]);
  for (const k of keys) await app.browser.keys(k);
}

const save = (app) => app.browser.keys(["Control", "s"]);

async function answerDialog(app, title, button) {
  const dialog = await app.browser.$("[role=dialog]");
  try {
    await dialog.waitForExist({ timeout: 10000 });
  } catch {
    saveShot(await screenshotOf(app, "body"), "editor-no-question");
    throw new Error(`no "${title}" question; status: ${await statusText(app)}`);
  }
  await waitFor(app, `the question "${title}"`, async () => (await dialog.getText()).includes(title));
  await (await dialog.$(`button=${button}`)).click();
  await dialog.waitForExist({ reverse: true, timeout: 10000 });
}

test("editor: open, edit, save; CRLF kept; a change on disk and a failed save are never silent", () =>
  withProject({ "notes.md": "# Notes\nline\n", "dos.txt": "one\r\ntwo", "sub/gone.txt": "bye\n" })(async (app) => {
    const { workdir } = app;
    const notes = path.join(workdir, "notes.md");
    const dos = path.join(workdir, "dos.txt");
    await openEditor(app);

    // A file's text reaches the page exactly: NUL, quotes, backslashes, characters beyond ASCII. A
    // long text (64 KiB and more) takes its own road into the page, in pieces of 256 KiB cut between
    // characters, unless it holds a NUL.
    const odd = path.join(workdir, "odd.txt");
    const oddText = 'a\u0000b "q" \\ \u00e9 \u{1f600}\r\n';
    for (const [what, text] of [
      ["short", oddText],
      ["long", oddText.replace("\u0000", "").repeat(20000)],
      ["long, with a character across the first piece's end", "x".repeat(256 * 1024 - 1) + "\u{1f600}\u00e9\r\n".repeat(40000)],
      ["long with NUL", oddText.repeat(20000)],
    ]) {
      fs.writeFileSync(odd, text);
      const read = await app.invoke("read_file", { path: odd });
      assert(read.ok && read.value === text, `read_file of the ${what} text gave ${JSON.stringify(read).slice(0, 200)}`);
    }

    await openFile(app, notes, "# Notes\nline\n");
    await expectOnScreen(app, "[data-slot=code-editor]", /Notes[\s\S]*line/, { name: "editor-open" });
    await expectInk(app, "[data-slot=code-editor] .cm-line", 0.01, { name: "editor-line", what: "the editor draws its text" });
    await typeAt(app, "start", ["X"]);
    await waitFor(app, "the unsaved mark", async () => (await tabModified(app, notes)) && (await statusText(app)).includes("unsaved — Ctrl+S to save"));
    await expectOnScreen(app, "[data-slot=editor-status]", /unsaved/, { name: "editor-unsaved" });
    assert((await statusText(app)).includes("Markdown"), await statusText(app));
    await save(app);
    await waitFor(app, "the file on disk", async () => fs.readFileSync(notes, "utf8") === "X# Notes\nline\n");
    await waitFor(app, "the mark gone", async () => !(await tabModified(app, notes)) && !(await statusText(app)).includes("unsaved"));

    // A CRLF file keeps its line ends, also for a line typed in the editor.
    await openFile(app, dos, "one\r\ntwo");
    await typeAt(app, "end", ["Enter", "z"]);
    await save(app);
    await waitFor(app, "dos.txt on disk", async () => fs.readFileSync(dos, "utf8") === "one\r\ntwo\r\nz");

    // Back to the first tab: its own text; unsaved edits of a tab survive leaving it.
    await (await app.browser.$(`[data-slot=editor-tabs] [data-path="${notes}"]`)).click();
    await waitFor(app, "notes.md shown again", async () => (await editorText(app)) === "X# Notes\nline\n");
    await typeAt(app, "end", ["Y"]);
    await (await app.browser.$(`[data-slot=editor-tabs] [data-path="${dos}"]`)).click();
    await (await app.browser.$(`[data-slot=editor-tabs] [data-path="${notes}"]`)).click();
    await waitFor(app, "the unsaved edit kept", async () => (await editorText(app)) === "X# Notes\nline\nY" && (await tabModified(app, notes)));

    // Another program changed the file: saving asks; cancelling keeps the tab modified.
    fs.writeFileSync(notes, "agent was here\n");
    await save(app);
    await answerDialog(app, "File changed on disk", "Cancel");
    assertEqual(fs.readFileSync(notes, "utf8"), "agent was here\n", "the agent's text after cancelling");
    assert(await tabModified(app, notes), "still modified after cancelling");
    await save(app);
    await answerDialog(app, "File changed on disk", "Overwrite");
    await waitFor(app, "overwritten", async () => fs.readFileSync(notes, "utf8") === "X# Notes\nline\nY");

    // A save that fails says so and keeps the mark (as root a read-only mode refuses nothing, so
    // the file's folder goes away).
    const gone = path.join(workdir, "sub", "gone.txt");
    await clickRow(app, "editor-tree", path.join(workdir, "sub"));
    await openFile(app, gone, "bye\n");
    await typeAt(app, "end", ["!"]);
    fs.rmSync(path.join(workdir, "sub"), { recursive: true });
    await save(app);
    await waitFor(app, "the failure", async () => (await statusText(app)).includes("Save failed: No such file or directory (os error 2)"));
    assert(await tabModified(app, gone), "a failed save keeps the mark");
    await expectOnScreen(app, "[data-slot=editor-status]", /Save failed/, { name: "editor-save-failed" });

    // Closing a modified tab asks first.
    await (await app.browser.$(`[data-slot=editor-tabs] [data-path="${gone}"] button`)).click();
    await answerDialog(app, "Discard changes", "Discard");
    await waitFor(app, "the tab closed", async () => !(await (await app.browser.$(`[data-slot=editor-tabs] [data-path="${gone}"]`)).isExisting()));
  }),
);

test("editor: a newly opened file shows its top, and a tab shown again is where it was left", () =>
  withProject({
    "long.txt": Array.from({ length: 400 }, (_, i) => `long line ${i + 1}`).join("\n") + "\nthe very end of long",
    "other.txt": "other first line\n" + Array.from({ length: 400 }, (_, i) => `other line ${i + 2}`).join("\n"),
  })(async (app) => {
    const long = path.join(app.workdir, "long.txt");
    const other = path.join(app.workdir, "other.txt");
    await openEditor(app);
    await openFile(app, long, fs.readFileSync(long, "utf8"));
    await typeAt(app, "end", []);
    await expectOnScreen(app, "[data-slot=code-editor]", "the very end of long", { name: "editor-long-at-end" });
    saveShot(await screenshotOf(app, "[data-slot=editor-workspace]"), "editor-long-at-end");
    await openFile(app, other, fs.readFileSync(other, "utf8"));
    await expectOnScreen(app, "[data-slot=code-editor]", "other first line", { name: "editor-new-tab-at-top" });
    saveShot(await screenshotOf(app, "[data-slot=editor-workspace]"), "editor-new-tab-at-top");
    await (await app.browser.$(`[data-slot=editor-tabs] [data-path="${long}"]`)).click();
    await expectOnScreen(app, "[data-slot=code-editor]", "the very end of long", { name: "editor-tab-back-at-end" });
    saveShot(await screenshotOf(app, "[data-slot=editor-workspace]"), "editor-tab-back-at-end");
  }),
);

test("editor tree: search with Escape, and new files shown when the window gets the focus back", () =>
  withProject({ "alpha.ts": "a", "lib/beta.ts": "b" })(async (app) => {
    const { workdir } = app;
    await openEditor(app);
    await (await row(app, "editor-tree", path.join(workdir, "alpha.ts"))).waitForExist({ timeout: 15000 });
    const input = await app.browser.$('[data-slot=editor-tree] input[placeholder="Search files…"]');
    await input.click();
    for (const k of "BETA") await app.browser.keys(k);
    const hit = await app.browser.$(`[data-slot=search-results] [data-path="${path.join(workdir, "lib", "beta.ts")}"]`);
    await hit.waitForExist({ timeout: 10000, timeoutMsg: "no search hit for lib/beta.ts" });
    assertEqual(await hit.getAttribute("title"), "lib/beta.ts", "the hit's rel");
    await expectOnScreen(app, "[data-slot=search-results]", /beta\.ts/, { name: "editor-search" });
    await app.browser.keys("Escape");
    await waitFor(app, "the tree back", async () => (await input.getValue()) === "" && (await row(app, "editor-tree", path.join(workdir, "alpha.ts"))).isExisting());

    fs.writeFileSync(path.join(workdir, "fresh.ts"), "new");
    // Focus leaves the window for the root window and comes back, as when the user switches programs.
    const wid = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(app.programPid)], { encoding: "utf8" }).trim().split("\n")[0];
    const root = execFileSync("xdotool", ["search", "--maxdepth", "0", "--name", ""], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim().split("\n")[0];
    const fresh = await row(app, "editor-tree", path.join(workdir, "fresh.ts"));
    for (let attempt = 0; attempt < 3 && !(await fresh.isExisting()); attempt++) {
      execFileSync("xdotool", ["windowfocus", "--sync", root]);
      await new Promise((r) => setTimeout(r, 500));
      execFileSync("xdotool", ["windowfocus", "--sync", wid]);
      await fresh.waitForExist({ timeout: 5000 }).catch(() => {});
    }
    assert(await fresh.isExisting(), "fresh.ts not shown after the focus came back");
    await expectOnScreen(app, "[data-slot=editor-tree]", /fresh\.ts/, { name: "editor-tree-refreshed" });
  }),
);
