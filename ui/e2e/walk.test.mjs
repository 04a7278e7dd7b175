// A new user's walk through the program, from an empty profile to closing it, each step judged on
// the real window's pixels (the text a user must read is read by OCR) and left as a screenshot in
// build/e2e-shots/walk-NN-<step>.png for anyone to look at.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, startApp, tempDir, test } from "./harness.mjs";
import { expectOnScreen, inkRatio, saveShot, screenshotOf } from "./screen.mjs";
import { installTestBrowser, startAccountService, startPrivateKeyring } from "./signin.support.mjs";
import { buttonByText, click, openManager, openWheel } from "./spaces.support.mjs";
import { typeInto } from "./terminal.support.mjs";

/** A small project under the user's home, so that prompts read "~/shop". */
function makeProject(home) {
  const dir = path.join(home, "shop");
  fs.mkdirSync(path.join(dir, "src"), { recursive: true });
  fs.writeFileSync(path.join(dir, "README.md"), "# Shop\n\nA small web shop.\n");
  fs.writeFileSync(path.join(dir, "src", "cart.ts"), "export const total = (prices: number[]) => prices.reduce((a, b) => a + b, 0);\n");
  const git = (...args) => execFileSync("git", ["-C", dir, ...args], { env: { ...process.env, HOME: home } });
  git("init", "-q", "-b", "main");
  git("-c", "user.name=Walk", "-c", "user.email=walk@example.invalid", "add", ".");
  git("-c", "user.name=Walk", "-c", "user.email=walk@example.invalid", "commit", "-qm", "Cart total");
  return dir;
}

/** Whether the program's window is still shown, read from the X server. */
function windowShown(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" }).trim() !== "";
  } catch {
    return false; // xdotool exits with 1 when it finds nothing
  }
}

const spaceLayer = (id) => `[data-slot="space-layer"][data-space-id="${id}"]`;
const paneBody = (id) => `[data-pane-id="${id}"] [data-pane-body]`;
/** The dialog on top (the manager stays open under the wizard). */
const dialog = '(//*[@role="dialog"])[last()]';
/** A bash prompt in the project: "user@host:~/shop$" (or "#" for root), as OCR reads it. */
const prompt = /@.*\/shop ?[$#]/;

test("a new user signs in, makes a 2x2 space, runs a command, opens every setting and closes", async () => {
  const dir = tempDir("brivane-walk-");
  const keyring = await startPrivateKeyring(dir);
  let account;
  let app;
  let shots = 0;
  /** Checks what must be read on screen, then leaves the whole window as this step's screenshot. */
  const step = async (name, checks) => {
    for (const [element, text] of checks) await expectOnScreen(app, element, text, { name: `walk-${name}` });
    const window = await screenshotOf(app, "body");
    const file = saveShot(window, `walk-${String(++shots).padStart(2, "0")}-${name}`);
    const ink = inkRatio(window);
    assert(ink > 0.002, `the window is blank at step ${name} (${(ink * 100).toFixed(2)}% ink, ${file})`);
  };
  try {
    account = await startAccountService();
    const browser = installTestBrowser(dir);
    const home = path.join(dir, "home");
    const project = makeProject(home);
    app = await startApp({
      dataHome: path.join(dir, "data"),
      env: { ...browser.env, DBUS_SESSION_BUS_ADDRESS: keyring.address, HOME: home, SHELL: "/bin/bash" },
    });

    // Signing in: the system browser (its stand-in) goes to the account service and back.
    await (await app.browser.$("button=Continue with Google")).waitForExist({ timeout: 20000 });
    await step("sign-in", [["body", "Continue with Google"]]);
    await click(app, "button=Continue with Google");
    await (await app.browser.$('[data-slot="main-area"]')).waitForExist({ timeout: 20000, timeoutMsg: "the session did not appear" });
    await step("empty-workspace", [['[data-slot="main-area"]', "Select or create a workspace to begin"]]);

    // The wheel, then the manager, then the wizard's three steps.
    await openWheel(app);
    await step("wheel", [['[data-slot="wheel-overlay"]', /workspace/i]]);
    await click(app, 'button[aria-label="Open workspace manager"]');
    await (await app.browser.$('[data-slot="space-count"]')).waitForExist({ timeout: 5000 });
    await step("manager", [[dialog, "New workspace"]]);
    await (await buttonByText(app, "New workspace")).click();
    const name = await app.browser.$('input[aria-label="Workspace name"]');
    await name.waitForExist({ timeout: 5000 });
    await name.setValue("Shop");
    await step("wizard-identity", [[dialog, "Create workspace"], [dialog, "Workspace name"]]);
    await (await buttonByText(app, "Next")).click();
    await (await app.browser.$('input[aria-label="Project folder"]')).setValue(project);
    await step("wizard-project", [[dialog, "Project folder"], [dialog, "home/shop"]]);
    await (await buttonByText(app, "Next")).click();
    await (await buttonByText(app, "Grid 2x2")).click();
    // Every startup agent's name is whole: not cut in its cell, and read so on screen.
    const agentNames = ["Claude", "Codex", "pi", "Droid", "opencode", "Gemini CLI"];
    const cut = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-slot="agent-label"]')].filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent),
    );
    assertEqual(cut, [], "agent names cut in their cells");
    const agentsBox = '//section[.//header/span[normalize-space(.)="Startup agents"]]';
    await step("wizard-launch", [[dialog, "4 panes"], ...agentNames.map((n) => [agentsBox, n])]);
    await (await buttonByText(app, "Create workspace")).click();

    // The new space with its four panes, each showing its prompt on screen.
    await app.browser.waitUntil(
      () => app.browser.execute(() => document.querySelectorAll('[data-slot="space-layer"][aria-hidden="false"] [data-pane-id]').length === 4),
      { timeout: 20000, timeoutMsg: "the 2x2 space did not show" },
    );
    const spaceId = await app.browser.execute(() => document.querySelector('[data-slot="space-layer"][aria-hidden="false"]').getAttribute("data-space-id"));
    const panes = await app.browser.execute(
      (sel) => [...document.querySelectorAll(`${sel} [data-pane-id]`)].map((e) => e.getAttribute("data-pane-id")),
      spaceLayer(spaceId),
    );
    for (const id of panes) await expectOnScreen(app, paneBody(id), prompt, { name: `walk-prompt-${id}` });
    await step("space-2x2", []);

    // A command in each pane; the first one's output is read on screen.
    const commands = ["echo hello-$((6*7))", "ls -l src", "git log --oneline", "cat README.md"];
    for (const [i, id] of panes.entries()) await typeInto(app, id, commands[i] + "\n");
    await step("panes-at-work", [
      [paneBody(panes[0]), /echo hello-\S+\s*\n\s*hello-42/],
      [paneBody(panes[1]), "cart.ts"],
      [paneBody(panes[2]), "Cart total"],
      [paneBody(panes[3]), "A small web shop."],
    ]);

    // The settings dialog, each of its sections.
    await click(app, `${spaceLayer(spaceId)} button[aria-label="Settings"]`);
    await (await app.browser.$(dialog)).waitForExist({ timeout: 10000 });
    const sections = await app.browser.execute(() => [...document.querySelectorAll('[role="dialog"] nav button')].map((b) => b.textContent.trim()));
    assertEqual(sections, ["AI Control", "DAVevaza", "Notifications", "Speech to Text", "Screenshots", "About"], "the settings sections");
    for (const section of sections) {
      await click(app, `//div[@role="dialog"]//nav//button[normalize-space(.)="${section}"]`);
      await step(`settings-${section.toLowerCase().replace(/\s+/g, "-")}`, [[`${dialog}//h2`, section]]);
    }
    await app.browser.keys("Escape");
    await (await app.browser.$(dialog)).waitForExist({ reverse: true, timeout: 5000 });

    // Closing the program from its title bar; clicked from the page after the script has answered,
    // since a WebDriver click waits for a drawing that a closing window never makes.
    assert(windowShown(app.programPid), "the window is shown before Close");
    await app.browser.execute(() => setTimeout(() => document.querySelector('[data-slot=window-controls] button[aria-label="Close window"]').click(), 100));
    const end = Date.now() + 15000;
    while (!app.programEnded()) {
      assert(Date.now() < end, "the program did not end after Close");
      await new Promise((r) => setTimeout(r, 100));
    }
  } finally {
    await app?.stop();
    account?.kill("SIGTERM");
    keyring.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}, { timeoutMs: 300000 });
