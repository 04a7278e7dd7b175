import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { SkillsWorkspace } from "./SkillsWorkspace";

const skill = (name: string, scope: string, source: string, description = "") => ({
  name,
  description,
  scope,
  source,
  path: `/home/u/.agents/skills/${name}`,
  has_agent_metadata: name === "review",
});

beforeEach(() => fakePlatform.reset());
afterEach(cleanup);

it("lists the skills of the space's folder, filters them and shows what is empty", async () => {
  const asked: unknown[] = [];
  fakePlatform.handle("list_agent_skills", (args) => {
    asked.push(args.projectPath);
    return [skill("code-memory", "built-in", "Brivane", "Use the index"), skill("review", "global", "Codex")];
  });
  render(<SkillsWorkspace workdir="/work/proj" />);
  expect(await screen.findByText("code-memory")).toBeTruthy();
  expect(asked).toEqual(["/work/proj"]);
  expect(screen.getByText("CM")).toBeTruthy();
  expect(screen.getByText("No description in SKILL.md frontmatter.")).toBeTruthy();
  expect(screen.getByText("UI meta")).toBeTruthy();

  fireEvent.click(screen.getByRole("button", { name: /System/ }));
  expect(screen.getByText("No skills found")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: /All/ }));
  fireEvent.change(screen.getByPlaceholderText("Search skills"), { target: { value: " CODEX " } });
  expect(screen.queryByText("code-memory")).toBeNull();
  expect(screen.getByText("review")).toBeTruthy();
});

it("asks with no project when the space has no folder, and shows a failure in place of the list", async () => {
  let fail = false;
  const asked: unknown[] = [];
  fakePlatform.handle("list_agent_skills", (args) => {
    asked.push(args.projectPath);
    if (fail) throw new Error("bridge gone");
    return [skill("review", "global", "Codex")];
  });
  render(<SkillsWorkspace />);
  expect(await screen.findByText("review")).toBeTruthy();
  expect(asked).toEqual([null]);
  fail = true;
  fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
  // The bridge rejects with a text, not an error object.
  expect(await screen.findByText("Unable to load agent skills.")).toBeTruthy();
  expect(screen.queryByText("review")).toBeNull();
});
