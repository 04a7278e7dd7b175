import { describe, expect, it } from "vitest";
import { cardDelayMs, filterSkills, scopeCounts, skillInitials, type AgentSkill } from "./skillList";

const skill = (name: string, scope: string, source: string, description = "", path = `/s/${name}`): AgentSkill => ({
  name,
  description,
  scope,
  source,
  path,
  has_agent_metadata: false,
});

const skills = [
  skill("kanban-tasks", "built-in", "Brivane", "Work the board"),
  skill("review", "global", "Codex", "Check a diff"),
  skill("deploy", "project", "Project Codex", "", "/home/me/special-path/deploy"),
  skill("lint", "project", "Project agents", "Run CODEX-free linters"),
  skill("notes", "global", "Agents"),
];

describe("the skills list", () => {
  it("counts each scope, zero for a scope without skills", () => {
    expect(scopeCounts(skills)).toEqual({ all: 5, "built-in": 1, project: 2, global: 2, system: 0 });
    expect(scopeCounts([])).toEqual({ all: 0, "built-in": 0, project: 0, global: 0, system: 0 });
  });

  it.each([
    ["", "all", ["kanban-tasks", "review", "deploy", "lint", "notes"]],
    ["codex", "all", ["review", "deploy", "lint"]],
    ["  CODEX  ", "all", ["review", "deploy", "lint"]],
    ["codex", "project", ["deploy", "lint"]],
    ["special-path", "all", []],
    ["", "system", []],
    ["board", "built-in", ["kanban-tasks"]],
  ] as const)("search %j with filter %s", (search, filter, names) => {
    expect(filterSkills(skills, search, filter).map((s) => s.name)).toEqual(names);
  });

  it.each([
    ["code-review", "CR"],
    ["review", "R"],
    ["--a--b-c", "AB"],
    ["élan-vital", "ÉV"],
    ["-", ""],
  ])("initials of %j are %j", (name, initials) => {
    expect(skillInitials(name)).toBe(initials);
  });

  it("spaces the cards 35 ms apart, at most 280 ms", () => {
    expect([0, 1, 8, 20].map(cardDelayMs)).toEqual([0, 35, 280, 280]);
  });
});
