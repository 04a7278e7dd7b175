import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Dialog rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import type { NewSpaceInput } from "./spaceModel";
import { WorkspaceWizard } from "./WorkspaceWizard";

const CLAUDE = "claude --dangerously-skip-permissions";
beforeEach(() => fakePlatform.reset());
afterEach(cleanup);

function open() {
  const created: NewSpaceInput[] = [];
  const openChanges: boolean[] = [];
  const ui = <WorkspaceWizard open onOpenChange={(o) => openChanges.push(o)} onCreate={(i) => created.push(i)} />;
  const r = render(ui);
  return { created, openChanges, rerender: () => r.rerender(ui) };
}
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("WorkspaceWizard", () => {
  it("shows each startup agent's whole name as its tooltip", async () => {
    open();
    type("Workspace name", "Web");
    fireEvent.click(button(/Launch/));
    const label = screen.getByText("Gemini CLI", { selector: "[data-slot=agent-label]" });
    fireEvent.focus(label);
    expect((await screen.findByRole("tooltip")).textContent).toBe("Gemini CLI");
  });

  it("holds step 1 while the name is blank", () => {
    open();
    type("Workspace name", "   ");
    expect((button("Next") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button(/Project/));
    fireEvent.keyDown(screen.getByLabelText("Workspace name"), { key: "Enter" });
    expect(screen.getByText("Step 1 of 3")).toBeTruthy();
    expect(screen.getByText("New workspace")).toBeTruthy();
    expect(within(screen.getByText("New workspace").closest("[data-slot=wizard-preview]")!).getByText("N")).toBeTruthy();
  });

  it("creates with agents in catalogue order, trimmed texts, and closes reset", () => {
    const { created, openChanges } = open();
    type("Workspace name", " Web ");
    fireEvent.keyDown(screen.getByLabelText("Workspace name"), { key: "Enter" });
    expect(screen.getByText("Step 2 of 3")).toBeTruthy();
    type("Project folder", "  /home/me/web  ");
    fireEvent.keyDown(screen.getByLabelText("Project folder"), { key: "Enter" });
    fireEvent.click(button("Grid 2x2"));
    fireEvent.click(button("Add Codex"));
    fireEvent.click(button("Add Claude"));
    fireEvent.click(button("Add Claude"));
    expect(screen.getByText("3 / 4")).toBeTruthy();
    fireEvent.click(button("Add pi"));
    expect((button("Add Gemini CLI") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button("Remove pi"));
    type("Default browser URL", "   ");
    fireEvent.click(button("Create workspace"));
    expect(created).toEqual([
      { name: " Web ", hue: 145, terminalGrid: { rows: 2, cols: 2 }, workdir: "/home/me/web", startupCommands: [CLAUDE, CLAUDE, "codex", ""] },
    ]);
    expect(openChanges).toEqual([false]);
    expect(screen.getByText("Step 1 of 3")).toBeTruthy();
    expect((screen.getByLabelText("Workspace name") as HTMLInputElement).value).toBe("");
  });

  it("keeps the counts when the grid shrinks and passes only what fits", () => {
    const { created } = open();
    type("Workspace name", "W");
    fireEvent.click(button("Next"));
    fireEvent.click(button("Next"));
    fireEvent.click(button("Grid 2x2"));
    for (let i = 0; i < 4; i++) fireEvent.click(button("Add Codex"));
    fireEvent.click(button("Single"));
    expect(screen.getByText("4 / 1")).toBeTruthy();
    expect(document.querySelectorAll("[data-slot=startup-order] > *")).toHaveLength(1);
    expect((button("Fewer rows") as HTMLButtonElement).disabled).toBe(true);
    for (let i = 0; i < 6; i++) fireEvent.click(button("More rows"));
    expect((button("More rows") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("5 panes", { selector: "header *" })).toBeTruthy();
    for (let i = 0; i < 4; i++) fireEvent.click(button("Fewer rows"));
    fireEvent.keyDown(screen.getByLabelText("Default browser URL"), { key: "Enter" });
    expect(created[0].terminalGrid).toEqual({ rows: 1, cols: 1 });
    expect(created[0].startupCommands).toEqual(["codex"]);
    expect(created[0].workdir).toBeUndefined();
  });

  it("dismissing on step 3 resets every field", () => {
    const { openChanges, rerender } = open();
    type("Workspace name", "W");
    fireEvent.click(button("Purple"));
    fireEvent.click(button("Next"));
    fireEvent.click(button("Next"));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(openChanges).toEqual([false]);
    rerender();
    expect(screen.getByText("Step 1 of 3")).toBeTruthy();
    expect((screen.getByLabelText("Workspace name") as HTMLInputElement).value).toBe("");
    expect(button("Green").getAttribute("aria-pressed")).toBe("true");
  });

  it("fills the folder from the folder dialog", async () => {
    fakePlatform.handle("plugin:dialog|open", () => "/srv/app");
    open();
    type("Workspace name", "W");
    fireEvent.click(button("Next"));
    fireEvent.click(screen.getByTitle("Browse..."));
    await waitFor(() => expect((screen.getByLabelText("Project folder") as HTMLInputElement).value).toBe("/srv/app"));
  });
});
