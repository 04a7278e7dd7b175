// The Git tool in the real window, on a fixture repository with a bare repository as its remote:
// pull, a file's diff, stage, commit, create, switch and delete a branch, push; and the card of a folder
// without a repository. What matters is checked on screen as well as in the repository.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, tempDir, test } from "./harness.mjs";
import { expectInk, expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

const gitEnv = {
  ...process.env,
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_AUTHOR_NAME: "Tester",
  GIT_AUTHOR_EMAIL: "tester@example.com",
  GIT_COMMITTER_NAME: "Tester",
  GIT_COMMITTER_EMAIL: "tester@example.com",
};

function git(folder, ...args) {
  return execFileSync("git", ["-C", folder, ...args], { env: { ...gitEnv, HOME: folder }, encoding: "utf8" }).trim();
}

/** A project with one commit pushed to a bare remote, a merged branch "old", a newer commit on
 * the remote and an unstaged change of a.txt. */
function fixture() {
  const scratch = tempDir("brivane-git-");
  const origin = path.join(scratch, "origin.git");
  const project = path.join(scratch, "project");
  const other = path.join(scratch, "other");
  fs.mkdirSync(origin);
  git(origin, "init", "-q", "--bare", "-b", "main");
  fs.mkdirSync(project);
  git(project, "init", "-q", "-b", "main");
  fs.writeFileSync(path.join(project, "a.txt"), "first line\n");
  git(project, "add", ".");
  git(project, "commit", "-q", "-m", "first");
  git(project, "remote", "add", "origin", origin);
  git(project, "push", "-q", "-u", "origin", "main");
  git(project, "branch", "old");
  git(scratch, "clone", "-q", origin, other);
  fs.writeFileSync(path.join(other, "up.txt"), "from upstream\n");
  git(other, "add", ".");
  git(other, "commit", "-q", "-m", "upstream");
  git(other, "push", "-q");
  git(project, "fetch", "-q");
  fs.appendFileSync(path.join(project, "a.txt"), "changed line\n");
  // The program's HOME, with the name its commits carry.
  const home = path.join(scratch, "home");
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(home, ".gitconfig"), "[user]\n\tname = Tester\n\temail = tester@example.com\n");
  return { scratch, project, home };
}

const TOOL = "[data-slot=git-workspace]";

async function openGit(app) {
  const show = await app.browser.$('button[aria-label="Show panel"]');
  if (await show.isExisting()) await show.click();
  const tab = await app.browser.$('button[aria-label="Git"]');
  await tab.waitForClickable({ timeout: 10000 });
  await tab.click();
}

async function waitFor(app, predicate, what, timeout = 15000) {
  await app.browser.waitUntil(predicate, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

const rows = (app) =>
  app.browser.execute(() =>
    [...document.querySelectorAll("[data-slot=git-file-row]")].map((r) => `${r.dataset.staged === "true" ? "S" : "W"}:${r.dataset.path}`),
  );
const selectValue = (app, label) =>
  app.browser.execute((label) => document.querySelector(`select[aria-label="${label}"]`)?.value ?? null, label);
const buttonByText = (app, text) => app.browser.$(`//button[normalize-space(.)="${text}"]`);

async function rowButton(app, pathName, staged, label) {
  const row = await app.browser.$(`[data-slot=git-file-row][data-path="${pathName}"][data-staged="${staged}"]`);
  await row.moveTo();
  const button = await row.$(`.//button[normalize-space(.)="${label}"]`);
  await button.waitForClickable({ timeout: 5000 });
  await button.click();
}

test("work a repository from the Git tab: pull, diff, stage, commit, branches, push", async () => {
  const { scratch, project, home } = fixture();
  const app = await startTerminalApp({ workdir: project, home });
  try {
    await openGit(app);
    await waitFor(app, async () => (await rows(app)).join() === "W:a.txt", "the changed file in the list");
    await expectOnScreen(app, TOOL, "a.txt", { name: "git-list" });
    await expectOnScreen(app, TOOL, "modified", { name: "git-label" });

    // Pull the commit waiting on the remote (a fast-forward beside the unstaged change).
    await (await app.browser.$('button[title="Pull fast-forward updates"]')).click();
    await waitFor(app, () => fs.existsSync(path.join(project, "up.txt")), "the pulled file");

    // The file's diff.
    await (await app.browser.$('[data-slot=git-file-row][data-path="a.txt"]')).click();
    await waitFor(app, () => app.browser.execute(() => document.querySelector("[data-slot=git-diff]")?.textContent.includes("+changed line")), "the diff");
    saveShot(await expectInk(app, "[data-slot=git-diff]", 0.01, { name: "git-diff", what: "the diff viewer draws its lines" }), "git-diff");
    await expectOnScreen(app, "[data-slot=git-diff]", "changed line", { name: "git-diff" });
    await expectOnScreen(app, TOOL, "working diff", { name: "git-diff-tag" });

    // Stage, then commit.
    await rowButton(app, "a.txt", false, "Stage");
    await waitFor(app, async () => (await rows(app)).join() === "S:a.txt", "the file in the staged list");
    const message = await app.browser.$('textarea[placeholder="Commit message"]');
    await message.setValue("Add a changed line");
    await (await buttonByText(app, "Commit 1 file")).click();
    await waitFor(app, async () => git(project, "log", "-1", "--format=%s") === "Add a changed line", "the commit");
    await waitFor(app, async () => (await rows(app)).length === 0, "an empty list");
    await expectOnScreen(app, TOOL, "Working tree clean.", { name: "git-clean" });

    // Create a branch: git switches to it.
    await (await app.browser.$('button[title="Create branch"]')).click();
    const field = await app.browser.$('input[placeholder="new-branch"]');
    await field.setValue("feature-x");
    await (await buttonByText(app, "Create")).click();
    await waitFor(app, async () => (await selectValue(app, "Branch")) === "feature-x", "the new branch as current");
    assertEqual(git(project, "branch", "--show-current"), "feature-x", "current branch");

    // Switch back.
    await (await app.browser.$('select[aria-label="Branch"]')).selectByAttribute("value", "main");
    await waitFor(app, async () => git(project, "branch", "--show-current") === "main", "the switch to main");

    // Delete feature-x through the confirm dialog.
    await (await app.browser.$('select[aria-label="Branch to delete"]')).selectByAttribute("value", "feature-x");
    await (await app.browser.$('button[title="Delete a non-current local branch"]')).click();
    const dialog = await app.browser.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5000 });
    // OCR may read the straight quotes as curly ones.
    await expectOnScreen(app, dialog, /Delete local branch .feature-x.\?/, { name: "git-delete-dialog" });
    await (await buttonByText(app, "Delete")).click();
    await waitFor(app, async () => !git(project, "branch", "--list", "feature-x"), "the branch deleted");
    assert(git(project, "branch", "--list", "old"), "the other branch stays");

    // Push the commit to the bare remote.
    await (await app.browser.$('button[title="Push current branch"]')).click();
    await waitFor(app, async () => git(project, "rev-parse", "origin/main") === git(project, "rev-parse", "HEAD"), "the push");
    saveShot(await screenshotOf(app, TOOL), "git-tool");
  } finally {
    await app.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test("a folder without a repository shows its card", async () => {
  const app = await startTerminalApp();
  try {
    await openGit(app);
    await expectOnScreen(app, "aside[data-slot=tool-sidebar]", "No Git repositories found", { name: "git-no-repository" });
  } finally {
    await app.stop();
  }
});
