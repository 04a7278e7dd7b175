import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Dialog rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { readStore, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import type { CreateSpaceResult, Space, SpacePatch } from "./spaceModel";
import { WorkspaceManager } from "./WorkspaceManager";

const CLAUDE = "claude --dangerously-skip-permissions";
const three = {
  type: "split", id: "s1", direction: "h", ratio: 1 / 3,
  first: { type: "terminal", id: "a" },
  second: { type: "split", id: "s2", direction: "h", ratio: 0.5, first: { type: "terminal", id: "b" }, second: { type: "terminal", id: "c" } },
};

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  fakePlatform.handle("save_store", () => null);
  fakePlatform.handle("delete_store", () => null);
});
afterEach(cleanup);

function manager(spaces: Space[], onCreate: () => Promise<CreateSpaceResult> = async () => ({ ok: true })) {
  const log = { openChanges: [] as boolean[], deleted: [] as string[], pinned: [] as string[], updates: [] as [string, SpacePatch][] };
  render(
    <WorkspaceManager
      open
      onOpenChange={(o) => log.openChanges.push(o)}
      spaces={spaces}
      onCreate={onCreate}
      onTogglePin={(id) => log.pinned.push(id)}
      onDelete={(id) => void log.deleted.push(id)}
      onUpdate={(id, p) => log.updates.push([id, p])}
    />,
  );
  return log;
}
const button = (name: string) => screen.getByRole("button", { name });

async function createThroughWizard() {
  fireEvent.click(button("New workspace"));
  fireEvent.change(screen.getByLabelText("Workspace name"), { target: { value: "W" } });
  fireEvent.click(button("Next"));
  fireEvent.click(button("Next"));
  await act(async () => fireEvent.click(button("Create workspace")));
}

describe("WorkspaceManager", () => {
  it("shows the empty state", () => {
    manager([]);
    expect(screen.getByText("No spaces yet")).toBeTruthy();
    expect(screen.getByText("0 workspaces")).toBeTruthy();
  });

  it("lists spaces with their stored pane and agent counts; pin and delete act at once", () => {
    writeStore("brivane-layout-a", three);
    writeStore("brivane-startup-agents-a", { a: "codex" });
    const log = manager([
      { id: "a", name: "Api", hue: 145, pinned: true, workdir: "/srv/api" },
      { id: "b", name: "Docs", hue: 220, pinned: false },
    ]);
    expect(screen.getByText("2 workspaces")).toBeTruthy();
    expect(screen.getByText("3 panes")).toBeTruthy();
    expect(screen.getByText("1 panes")).toBeTruthy();
    expect(screen.getByText("1 agents")).toBeTruthy();
    expect(screen.getByText("default shell directory")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Unpin" })).toHaveLength(1);
    fireEvent.click(button("Pin to sidebar"));
    fireEvent.click(screen.getAllByRole("button", { name: "Delete space" })[0]);
    expect(log.pinned).toEqual(["b"]);
    expect(log.deleted).toEqual(["a"]);
  });

  it("shows why a creation failed and stays open", async () => {
    const log = manager([], async () => ({ ok: false, reason: "error", message: "Invalid workspace id" }));
    await createThroughWizard();
    expect(screen.getByRole("alert").textContent).toContain("Invalid workspace id");
    expect(log.openChanges).toEqual([]);
  });

  it("closes after a successful creation", async () => {
    const log = manager([]);
    await createThroughWizard();
    expect(log.openChanges).toEqual([false]);
  });
});

describe("WorkspaceEditor", () => {
  it("reassigns stored agents from the first pane on and drops unknown commands", () => {
    writeStore("brivane-layout-a", three);
    writeStore("brivane-startup-agents-a", { c: CLAUDE, b: "vim" });
    const log = manager([{ id: "a", name: "Api", hue: 145, pinned: true, workdir: "/srv/api" }]);
    fireEvent.click(button("Edit workspace"));
    expect(screen.getByText("2 / 3 assigned")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Project folder"), { target: { value: "" } });
    fireEvent.click(button("Save changes"));
    expect(log.updates).toEqual([["a", { name: "Api", hue: 145, defaultUrl: "", workdir: "", iconDataUrl: null }]]);
    expect(readStore("brivane-startup-agents-a")).toEqual({ a: CLAUDE });
    expect(screen.queryByText("Save changes")).toBeNull();
  });

  it("a space without a layout has no startup agents, and saving removes any", () => {
    writeStore("brivane-startup-agents-b", { x: "codex" });
    manager([{ id: "b", name: "Docs", hue: 220, pinned: false }]);
    fireEvent.click(button("Edit workspace"));
    // the stored agent still counts, but there is no capacity to fill
    expect(screen.getByText("1 / 0 assigned")).toBeTruthy();
    expect((document.querySelector("[data-slot=capacity-bar]") as HTMLElement).style.width).toBe("0%");
    expect(screen.queryByText("Startup agents")).toBeNull();
    fireEvent.change(screen.getByLabelText("Workspace name"), { target: { value: "  " } });
    expect((button("Save changes") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(screen.getByLabelText("Workspace name"), { key: "Enter" });
    expect(screen.getByText("Workspace", { selector: "[data-slot=preview-name]" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Workspace name"), { target: { value: "Docs" } });
    fireEvent.keyDown(screen.getByLabelText("Default browser URL"), { key: "Enter" });
    expect(readStore("brivane-startup-agents-b")).toBeNull();
    expect(fakePlatform.callsOf("delete_store")).toEqual([{ key: "brivane-startup-agents-b" }]);
  });
});
