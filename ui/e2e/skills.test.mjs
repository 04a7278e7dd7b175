// The Skills tool in the real window: the shipped skills installed into a home of its own at
// start, the user's and the project's skills listed, searched, filtered and refreshed.
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, root, test } from "./harness.mjs";
import { expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

function writeSkill(dir, name, description) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, "SKILL.md"), `---\nname: ${name}\ndescription: ${description}\n---\n`);
}

const shippedSkills = () =>
  fs.readdirSync(path.join(root, "builtin-skills"), { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);

async function waitFor(app, what, predicate, timeout = 15000) {
  await app.browser.waitUntil(predicate, { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` });
}

const cardNames = (app) =>
  app.browser.execute(() => [...document.querySelectorAll('[data-slot="skill-card"]')].map((c) => c.querySelector(".truncate").textContent));
const tool = '[data-slot="skills-workspace"]';
const clickFilter = (app, label) =>
  app.browser.execute(
    (label) => [...document.querySelectorAll('[data-slot="skills-workspace"] [role="group"] button')].find((b) => b.firstChild.textContent === label).click(),
    label,
  );
const clickRefresh = (app) =>
  app.browser.execute(() => [...document.querySelectorAll('[data-slot="skills-workspace"] button')].find((b) => b.textContent === "Refresh").click());

test("the Skills tool lists the shipped, the user's and the project's skills", async () => {
  const app = await startTerminalApp({
    prepare: ({ home, workdir }) => {
      writeSkill(path.join(home, ".agents/skills/review"), "review", "Check a diff");
      writeSkill(path.join(home, ".codex/skills/helper"), "codex-helper", "Helps");
      writeSkill(path.join(workdir, ".agents/skills/deploy"), "deploy", "Ship the project");
    },
  });
  try {
    const skillsHome = path.join(app.home, ".agents/skills");
    const shipped = shippedSkills();
    await waitFor(app, "the shipped skills in the home", async () =>
      shipped.every((name) => fs.existsSync(path.join(skillsHome, name, ".brivane-builtin"))),
    );
    for (const name of shipped) assertEqual(fs.readFileSync(path.join(skillsHome, name, ".brivane-builtin"), "utf8"), "1.0.1", `marker of ${name}`);

    await (await app.browser.$('button[title="Show panel"]')).click();
    await (await app.browser.$('button[aria-label="Skills"]')).click();
    await waitFor(app, "the skill cards", async () => (await cardNames(app)).length === shipped.length + 3);
    const names = await cardNames(app);
    assertEqual(names.slice(shipped.length), ["review", "codex-helper", "deploy"], "order after the built-in skills");
    const counts = await app.browser.execute(() =>
      Object.fromEntries([...document.querySelectorAll('[data-slot="skills-workspace"] [role="group"] button')].map((b) => [b.firstChild.textContent, b.lastChild.textContent])),
    );
    assertEqual(counts, { All: String(shipped.length + 3), "Built-in": String(shipped.length), Project: "1", Global: "2", System: "0" }, "filter counts");
    // What a user reads: the heading, a user's skill and a shipped one with its scope.
    await expectOnScreen(app, tool, "Agent skills", { name: "skills-listed" });
    await expectOnScreen(app, tool, "Check a diff");
    await expectOnScreen(app, tool, /Built-in/);
    saveShot(await screenshotOf(app, tool), "skills-tool");
    const badges = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-slot="skill-card"]')].slice(0, 1).map((c) => c.textContent),
    );
    assert(badges[0].includes("Built-in") && badges[0].includes("Brivane"), `a shipped card shows its scope and source: ${badges[0]}`);

    const search = await app.browser.$('input[placeholder="Search skills"]');
    await search.setValue("codex");
    await waitFor(app, "the search", async () => JSON.stringify(await cardNames(app)) === JSON.stringify(["codex-helper"]));
    await search.clearValue();
    await clickFilter(app, "System");
    await expectOnScreen(app, tool, "No skills found", { name: "skills-none" });
    await clickFilter(app, "All");

    writeSkill(path.join(app.workdir, ".codex/skills/later"), "added-later", "New on disk");
    await clickRefresh(app);
    await waitFor(app, "the skill added on disk", async () => (await cardNames(app)).includes("added-later"));
  } finally {
    await app.stop();
  }
});
