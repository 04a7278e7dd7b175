import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { ConfirmProvider } from "../kit";
import type { MemoryNode, MemoryStatus } from "../memory";
import { fakePlatform } from "../platform/fake";
import { MemoryWorkspace } from "./MemoryWorkspace";

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

const status = (over: Partial<MemoryStatus> = {}): MemoryStatus => ({
  enabled: true,
  state: "ready",
  indexedFiles: 3,
  symbols: 7,
  nodes: 12,
  edges: 9,
  databaseBytes: 1536,
  lastIndexedAt: null,
  branch: "main",
  commit: "0123456789abcdef0123",
  message: null,
  ...over,
});

const node = (id: string, kind: string, label: string, over: Partial<MemoryNode> = {}): MemoryNode => ({
  id,
  kind,
  label,
  summary: null,
  freshness: "fresh",
  source: null,
  metadata: {},
  ...over,
});

let decisions: MemoryNode[];

beforeEach(() => {
  fakePlatform.reset();
  decisions = [node("d1", "decision", "Use SQLite", { summary: "One file per space" })];
  fakePlatform.handle("memory_status", () => status());
  fakePlatform.handle("memory_graph", () => ({ nodes: [], edges: [] }));
  fakePlatform.handle("memory_list_decisions", () => decisions);
  fakePlatform.handle("memory_list_handoffs", () => []);
  fakePlatform.handle("memory_clear", () => {
    decisions = [];
    return null;
  });
});
afterEach(cleanup);

function renderTool(props: { enabled?: boolean; workdir?: string } = {}) {
  const ui = (p: typeof props) => (
    <ConfirmProvider>
      <MemoryWorkspace spaceId="s1" workdir={"workdir" in p ? p.workdir : "/proj"} enabled={p.enabled} />
    </ConfirmProvider>
  );
  const view = render(ui(props));
  return { rerender: (next: typeof props) => view.rerender(ui(next)) };
}
const openTab = async (label: string) => {
  fireEvent.click(screen.getByRole("tab", { name: label }));
  await settle();
};

describe("MemoryWorkspace", () => {
  it("does nothing while hidden, then loads the status and listens for updates while shown", async () => {
    const { rerender } = renderTool({ enabled: false });
    await settle();
    expect(fakePlatform.calls).toEqual([]);
    expect(fakePlatform.listenerCount("memory-updated")).toBe(0);
    expect(screen.getByText("ready")).toBeTruthy();

    rerender({ enabled: true, workdir: undefined });
    await settle();
    expect(fakePlatform.callsOf("memory_status")).toEqual([{ spaceId: "s1", space_id: "s1" }]);
    expect(fakePlatform.listenerCount("memory-updated")).toBe(1);

    await openTab("Status");
    expect(screen.getByText("Commit: 0123456789ab")).toBeTruthy();
    expect(screen.getByText("Last indexed: Never")).toBeTruthy();
    expect(screen.getByText("1.5 KB")).toBeTruthy();

    rerender({ enabled: false, workdir: undefined });
    await settle();
    expect(fakePlatform.listenerCount("memory-updated")).toBe(0);
  });

  it("sends nothing for a blank search or task, and trims what it sends", async () => {
    fakePlatform.handle("memory_search", () => [
      node("n1", "symbol", "parseConfig", { summary: "function parseConfig()", source: { path: "src/config.ts", startLine: 12, endLine: 30 } }),
      node("n2", "file", "README.md", { source: { path: "README.md", startLine: 0, endLine: null } }),
    ]);
    fakePlatform.handle("memory_context_for_task", () => ({
      task: "t",
      summary: "",
      symbols: [],
      files: [{ path: "src/a.ts", startLine: 4, endLine: 9 }, { path: "b.md", startLine: null, endLine: null }],
      decisions: [],
      graph: { nodes: [], edges: [] },
      constraints: [],
      recentChanges: [],
    }));
    renderTool();
    await settle();
    const field = screen.getByPlaceholderText("Search files, symbols, decisions…");
    fireEvent.change(field, { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Search" })).toHaveProperty("disabled", true);
    fireEvent.submit(field.closest("form")!);
    await settle();
    expect(fakePlatform.callsOf("memory_search")).toEqual([]);

    fireEvent.change(field, { target: { value: "  parseConfig " } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    expect(fakePlatform.callsOf("memory_search")).toEqual([{ spaceId: "s1", space_id: "s1", workdir: "/proj", query: "parseConfig", limit: 30 }]);
    expect(screen.getByText("src/config.ts:12")).toBeTruthy();
    // A start line of 0 names no line.
    expect(screen.getAllByText("README.md").length).toBe(2);

    fireEvent.click(screen.getByText("parseConfig"));
    const panel = document.querySelector('[data-slot="memory-selected-node"]')!;
    expect(panel.textContent).toContain("symbol · fresh");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(document.querySelector('[data-slot="memory-selected-node"]')).toBeNull();

    await openTab("Context");
    const taskField = screen.getByPlaceholderText("Describe the task the agent is about to solve…");
    fireEvent.change(taskField, { target: { value: " \n " } });
    fireEvent.click(screen.getByRole("button", { name: "Build context" }));
    await settle();
    expect(fakePlatform.callsOf("memory_context_for_task")).toEqual([]);
    fireEvent.change(taskField, { target: { value: " fix the parser " } });
    fireEvent.change(screen.getByRole("spinbutton"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Build context" }));
    await settle();
    expect(fakePlatform.callsOf("memory_context_for_task")).toEqual([
      { spaceId: "s1", space_id: "s1", workdir: "/proj", task: "fix the parser", tokenBudget: 0, token_budget: 0 },
    ]);
    expect(screen.getByText("Context packet ready.")).toBeTruthy();
    expect(screen.getByText("src/a.ts:4")).toBeTruthy();
    expect(screen.getByText("b.md")).toBeTruthy();
  });

  it("reloads an open Decisions tab on every update and after Clear", async () => {
    renderTool();
    await settle();
    await openTab("Decisions");
    expect(screen.getByText("Use SQLite")).toBeTruthy();

    decisions = [...decisions, node("d2", "decision", "Keep notes local")];
    act(() => fakePlatform.emit("memory-updated", { spaceId: "other", kind: "decision" }));
    await settle();
    expect(screen.getByText("Keep notes local")).toBeTruthy();
    expect(fakePlatform.callsOf("memory_status").length).toBe(2);

    await openTab("Status");
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByText("Clear the complete memory index for this workspace? This cannot be undone.")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Clear" }).at(-1)!);
    await settle();
    expect(fakePlatform.callsOf("memory_clear")).toEqual([{ spaceId: "s1", space_id: "s1", workdir: "/proj" }]);
    // The event that a real clear sends, while the Decisions tab is open again.
    await openTab("Decisions");
    expect(screen.getByText("No architecture decisions recorded yet.")).toBeTruthy();
    decisions = [node("d3", "decision", "Recorded after clear")];
    act(() => fakePlatform.emit("memory-updated", { spaceId: null, cleared: true }));
    await settle();
    expect(screen.getByText("Recorded after clear")).toBeTruthy();
  });

  it("shows a failure in the error box and the dot until a status load succeeds; list loads leave it", async () => {
    fakePlatform.fail("memory_status", "database is locked");
    renderTool();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
    expect(document.querySelector('[data-slot="memory-state-dot"]')!.className).toContain("bg-destructive");
    await openTab("Decisions");
    expect(screen.getByRole("alert").textContent).toBe("database is locked");

    fakePlatform.handle("memory_status", () => status({ state: "indexing" }));
    act(() => fakePlatform.emit("memory-updated", {}));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("indexing")).toBeTruthy();
    expect(document.querySelector('[data-slot="memory-state-dot"]')!.className).toContain("bg-amber-500");
  });

  it("asks the map again with the filters in chip order and the selected node as focus", async () => {
    const graph = {
      nodes: [node("f1", "file", "src/a.ts"), node("s1n", "symbol", "main", { freshness: "stale" })],
      edges: [{ id: "e1", source: "f1", target: "s1n", kind: "contains" }, { id: "e2", source: "f1", target: "gone", kind: "imports" }],
    };
    fakePlatform.handle("memory_graph", () => graph);
    renderTool();
    await settle();
    await openTab("Map");
    expect(fakePlatform.callsOf("memory_graph").at(-1)).toEqual({
      spaceId: "s1",
      space_id: "s1",
      workdir: "/proj",
      filters: ["file", "symbol", "decision", "task", "session", "test"],
      limit: 50,
    });
    // Only the edge with both ends shown is drawn; a stale node is faint.
    expect([...document.querySelectorAll("[data-edge-id]")].map((e) => e.getAttribute("data-edge-id"))).toEqual(["e1"]);
    expect(document.querySelector('[data-node-id="s1n"] circle')!.getAttribute("fill-opacity")).toBe("0.35");

    fireEvent.click(screen.getByRole("button", { name: "file" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "file" }));
    await settle();
    expect(fakePlatform.callsOf("memory_graph").at(-1)!.filters).toEqual(["symbol", "decision", "task", "session", "test", "file"]);

    fireEvent.keyDown(document.querySelector('[data-node-id="s1n"]')!, { key: "Enter" });
    await settle();
    expect(fakePlatform.callsOf("memory_graph").at(-1)).toMatchObject({ focusId: "s1n", focus_id: "s1n" });
    expect(document.querySelector('[data-node-id="s1n"] circle')!.getAttribute("r")).toBe("24");
  });

  it("zooms with the buttons, the keys and the wheel, and shows the scale in the hint", async () => {
    fakePlatform.handle("memory_graph", () => ({ nodes: [node("f1", "file", "a.ts")], edges: [] }));
    renderTool();
    await settle();
    await openTab("Map");
    const graph = document.querySelector('[data-slot="memory-graph"]')!;
    fireEvent.pointerEnter(graph);
    const hint = () => document.querySelector('[data-slot="memory-graph-hint"]')!.textContent;
    expect(hint()).toBe("Drag to move · scroll to zoom · 100%");
    fireEvent.click(screen.getByRole("button", { name: "Zoom in" }));
    expect(hint()).toBe("Drag to move · scroll to zoom · 125%");
    const svg = screen.getByRole("group", { name: "Interactive codebase knowledge graph" });
    fireEvent.keyDown(svg, { key: "0" });
    expect(hint()).toBe("Drag to move · scroll to zoom · 100%");
    fireEvent.keyDown(svg, { key: "-" });
    expect(hint()).toBe("Drag to move · scroll to zoom · 80%");
    // jsdom lays nothing out: the drawing gets the size it would have at 1:1.
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 640, height: 480, right: 640, bottom: 480, x: 0, y: 0, toJSON: () => ({}) });
    const wheel = new WheelEvent("wheel", { deltaY: -200, clientX: 320, clientY: 240, cancelable: true, bubbles: true });
    act(() => void svg.dispatchEvent(wheel));
    expect(wheel.defaultPrevented).toBe(true);
    expect(hint()).toBe(`Drag to move · scroll to zoom · ${Math.round(80 * Math.exp(0.3))}%`);
    fireEvent.doubleClick(svg);
    expect(hint()).toBe("Drag to move · scroll to zoom · 100%");
  });
});
