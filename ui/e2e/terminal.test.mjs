// Terminals in the real window: panes split and close, keys reach a real shell and its output
// comes back, resizing follows to the pseudo-terminal, and a past agent session is resumed.
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, test } from "./harness.mjs";
import { expectOnScreen } from "./screen.mjs";
import { headerButton, paneIds, screenText, termSize, typeInto, waitForText, withTerminalApp as withApp } from "./terminal.support.mjs";

/** A shell prompt waits at the end of the screen (user "$" or root "#"). */
const prompt = (t) => /[$#]$/.test(t);
/** The prompt as read on screen: user@host, then the project folder the pane starts in. */
const promptOnScreen = /@.*project ?[$#]/;
const paneBody = (id) => `[data-pane-id="${id}"] [data-pane-body]`;

/** The state of a process: its /proc state letter, or null when it is gone. */
function processState(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1][0];
  } catch {
    return null;
  }
}

test("split a pane, run a command in the new one, and see its output", () =>
  withApp({}, async (app) => {
    await waitForText(app, "pane-a", prompt, "the first prompt");
    await expectOnScreen(app, paneBody("pane-a"), promptOnScreen, { name: "first-prompt" });
    await (await headerButton(app, "pane-a", "Split right")).click();
    await app.browser.waitUntil(async () => (await paneIds(app)).length === 2, { timeout: 5000 });
    const [, b] = await paneIds(app);
    await waitForText(app, b, prompt, "the new pane's prompt");
    for (const id of ["pane-a", b]) await expectOnScreen(app, paneBody(id), promptOnScreen, { name: `split-prompt-${id}` });
    await typeInto(app, b, "echo seen-$((6*7))\n");
    await waitForText(app, b, (t) => t.includes("\nseen-42"), "the command's output");
    // The typed command and, on a line of its own, what it printed.
    await expectOnScreen(app, paneBody(b), /echo seen-\S+\s*\n\s*seen-42\s*$/m, { name: "split-output" });
    assert(!(await screenText(app, "pane-a")).includes("seen-42"), "the output went to the new pane only");
  }));

test("stty size follows the pane's size when it changes", () =>
  withApp({ layout: { type: "split", id: "s", direction: "h", ratio: 0.5, first: { type: "terminal", id: "pane-a" }, second: { type: "terminal", id: "pane-b" } } }, async (app) => {
    await waitForText(app, "pane-a", prompt, "the prompt");
    const check = async (marker) => {
      const size = await termSize(app, "pane-a");
      await typeInto(app, "pane-a", `echo ${marker} $(stty size)\n`);
      const text = await waitForText(app, "pane-a", (t) => new RegExp(`\\n${marker} \\d+ \\d+`).test(t), `${marker} stty size`);
      const [, rows, cols] = text.match(new RegExp(`\\n${marker} (\\d+) (\\d+)`));
      assertEqual([Number(rows), Number(cols)], [size.rows, size.cols], `${marker}: stty size against the emulator`);
      return size;
    };
    const half = await check("half");
    await (await headerButton(app, "pane-a", "Maximize")).click();
    await app.browser.waitUntil(async () => (await termSize(app, "pane-a")).cols > half.cols, { timeout: 5000, timeoutMsg: "the terminal did not grow" });
    await app.browser.pause(300);
    const full = await check("full");
    assert(full.cols > half.cols + 10, `maximised is wider: ${JSON.stringify([half, full])}`);
    await expectOnScreen(app, paneBody("pane-a"), /^full \d+ \d+\s*$/m, { name: "maximised-output" });

    // Restored, the pane shows what it showed, and nothing is cut: a word printed against the right
    // edge and the prompt on the last row, pushed there by a screenful of lines, are both read.
    await (await headerButton(app, "pane-a", "Restore")).click();
    await app.browser.waitUntil(async () => (await termSize(app, "pane-a")).cols === half.cols, { timeout: 5000, timeoutMsg: "the terminal did not shrink back" });
    await expectOnScreen(app, paneBody("pane-a"), /^half \d+ \d+\s*$/m, { name: "restored-earlier-output" });
    await typeInto(app, "pane-a", "clear; seq 1 200; printf '%*s\\n' $COLUMNS rightmost\n");
    await waitForText(app, "pane-a", (t) => / rightmost\n.*[$#]$/.test(t), "the right-aligned word and the prompt");
    // (The last of seq's rows is matched as any three digits: OCR takes a 0 for a 6 now and then.)
    await expectOnScreen(app, paneBody("pane-a"), /\n\s*\d{3}\s*\n\s*rightmost\s*\n.*@.*project ?[$#]/, { name: "restored-edges" });
  }));

test("a pane draws on a WebGL canvas, and with the DOM renderer once that context is lost", () =>
  withApp({}, async (app) => {
    await waitForText(app, "pane-a", prompt, "the prompt");
    assertEqual(await app.browser.execute(() => window.__BRIVANE_TERMINALS__.renderer("pane-a")), "webgl", "renderer at start");
    const lost = await app.browser.execute(() => {
      for (const canvas of document.querySelectorAll('[data-pane-id="pane-a"] canvas')) {
        const gl = canvas.getContext("webgl2");
        const lose = gl?.getExtension("WEBGL_lose_context");
        if (lose) {
          lose.loseContext();
          return true;
        }
      }
      return false;
    });
    assert(lost, "the pane's WebGL context could be taken away");
    await app.browser.waitUntil(() => app.browser.execute(() => window.__BRIVANE_TERMINALS__.renderer("pane-a") === "dom"), {
      timeout: 10000,
      timeoutMsg: "the pane did not fall back to the DOM renderer",
    });
    await typeInto(app, "pane-a", "echo after-$((6*7))\n");
    await waitForText(app, "pane-a", (t) => t.includes("\nafter-42"), "the output after the loss");
    // Drawn as text rows again, not only kept in the buffer, and seen so.
    await app.browser.waitUntil(
      () => app.browser.execute(() => (document.querySelector('[data-pane-id="pane-a"] .xterm-rows')?.textContent ?? "").includes("after-42")),
      { timeout: 5000, timeoutMsg: "the output was not drawn" },
    );
    await expectOnScreen(app, paneBody("pane-a"), /echo after-\S+\s*\n\s*after-42\s*\n.*@.*project ?[$#]/, { name: "dom-renderer-output" });
  }));

test("closing a pane ends its shell", () =>
  withApp({ layout: { type: "split", id: "s", direction: "v", ratio: 0.5, first: { type: "terminal", id: "pane-a" }, second: { type: "terminal", id: "pane-b" } } }, async (app) => {
    await waitForText(app, "pane-b", prompt, "the prompt");
    await typeInto(app, "pane-b", "echo pid=$$\n");
    const text = await waitForText(app, "pane-b", (t) => /\npid=\d+/.test(t), "the shell's pid");
    const pid = Number(text.match(/\npid=(\d+)/)[1]);
    assert(processState(pid) !== null && processState(pid) !== "Z", "the shell runs before the close");
    await (await headerButton(app, "pane-b", "Close")).click();
    await app.browser.waitUntil(async () => (await paneIds(app)).length === 1, { timeout: 5000 });
    const end = Date.now() + 5000;
    while (Date.now() < end && processState(pid) !== null && processState(pid) !== "Z") await new Promise((r) => setTimeout(r, 100));
    const state = processState(pid);
    assert(state === null || state === "Z", `the shell ${pid} is gone (state ${state})`);
    assertEqual(await app.browser.execute(() => window.__BRIVANE_TERMINALS__.ids()), ["pane-a"], "terminals left");
  }));

test("a past Codex session is resumed in its pane", async () => {
  const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "codex-fixture-"));
  const home = path.join(scratch, "home");
  const workdir = path.join(scratch, "project");
  const bin = path.join(scratch, "bin");
  const id = "0199a1b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b";
  const sessions = path.join(home, ".codex", "sessions", "2026", "01", "02");
  fs.mkdirSync(sessions, { recursive: true });
  fs.mkdirSync(workdir, { recursive: true });
  fs.mkdirSync(bin, { recursive: true });
  const lines = [
    { type: "session_meta", payload: { id, cwd: workdir } },
    { type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: "Fix the flaky login test" }] } },
    { type: "response_item", payload: { type: "message", role: "assistant", content: [{ type: "output_text", text: "Done." }] } },
  ];
  fs.writeFileSync(path.join(sessions, `rollout-2026-01-02T10-00-00-${id}.jsonl`), lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
  fs.writeFileSync(path.join(bin, "codex"), '#!/bin/sh\necho "stub codex got: $*"\n', { mode: 0o755 });
  try {
    await withApp({ home, workdir, bin }, async (app) => {
      await waitForText(app, "pane-a", prompt, "the prompt");
      await (await headerButton(app, "pane-a", "Resume a past agent session")).click();
      const codexPill = await app.browser.$('[data-resume-menu="pane-a"] button[data-agent="codex"]');
      await codexPill.waitForExist({ timeout: 5000 });
      await codexPill.click();
      const row = await app.browser.$(`[data-resume-menu="pane-a"] [data-session-id="${id}"]`);
      await row.waitForExist({ timeout: 10000, timeoutMsg: "the session is not listed" });
      // (WebDriver's visible-text reading skips the line-clamped title, so read the text itself.)
      const rowText = await app.browser.execute((el) => el.textContent, row);
      assert(rowText.includes("Fix the flaky login test") && rowText.includes("2 msg"), `row text: ${rowText}`);
      await row.click();
      await waitForText(app, "pane-a", (t) => t.includes(`stub codex got: resume ${id}`), "the resumed session");
      assert(!(await app.browser.$('[data-resume-menu="pane-a"]').isExisting()), "the menu closed");
    });
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
