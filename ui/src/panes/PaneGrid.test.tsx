import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import "../terminal/testEnv";
import { fakePlatform } from "../platform/fake";
import { readStore, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { ActivityProvider } from "../activity";
import { setPendingPaneCommand } from "../agents/pendingCommands";
import { TerminalRegistry } from "../terminal/registry";
import { PaneGrid, type PaneGridProps } from "./PaneGrid";
import type { Pane } from "./paneTree";
import { endTextDrag, startTextDrag } from "./textDrag";

const t = (id: string): Pane => ({ type: "terminal", id });
const tree: Pane = { type: "split", id: "s", direction: "h", ratio: 0.3, first: t("a"), second: t("b") };

function renderGrid(over: Partial<PaneGridProps> = {}) {
  const props: PaneGridProps = {
    pane: tree,
    spaceId: "sp",
    activeId: "a",
    draggingId: null,
    dragOver: null,
    maximizedId: null,
    workdir: "/proj",
    onActivate: vi.fn(),
    onSplit: vi.fn(),
    onClose: vi.fn(),
    onRatio: vi.fn(),
    onDragStart: vi.fn(),
    onMaximize: vi.fn(),
    ...over,
  };
  const view = render(
    <ActivityProvider>
      <PaneGrid {...props} />
    </ActivityProvider>,
  );
  const rerender = (more: Partial<PaneGridProps>) =>
    view.rerender(
      <ActivityProvider>
        <PaneGrid {...props} {...more} />
      </ActivityProvider>,
    );
  return { props, rerender, view };
}

const pane = (id: string) => document.querySelector(`[data-pane-id="${id}"]`) as HTMLElement;

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  for (const c of ["create_pty", "write_pty", "resize_pty", "kill_pty", "save_store", "delete_store"]) {
    fakePlatform.handle(c, () => null);
  }
});
afterEach(() => {
  cleanup();
  TerminalRegistry.forEach((_i, id) => TerminalRegistry.destroy(id));
  endTextDrag();
});

// Each test opens real emulator views, which is slow in jsdom on a busy machine.
describe("PaneGrid", { timeout: 30_000 }, () => {
  it("lays out the split by its ratio and gives each pane a terminal that survives remounts", () => {
    setPendingPaneCommand("b", "codex");
    writeStore("brivane-startup-agents-sp", { a: "claude" });
    const { view } = renderGrid();
    expect(pane("a")).toBeTruthy();
    expect(pane("b")).toBeTruthy();
    const split = document.querySelector('[data-split-id="s"]')!;
    expect((split.children[0] as HTMLElement).style.flex).toBe("0.3 1 0px");
    expect((split.children[2] as HTMLElement).style.flex).toBe("0.7 1 0px");
    const instA = TerminalRegistry.get("a")!;
    expect(pane("a").querySelector("[data-pane-body]")!.contains(instA.xtermContainer)).toBe(true);
    expect(fakePlatform.callsOf("create_pty").map((c) => c.id)).toEqual(["a", "b"]);
    view.unmount();
    expect(TerminalRegistry.get("a")).toBe(instA);
    renderGrid();
    expect(TerminalRegistry.get("a")).toBe(instA);
    expect(fakePlatform.callsOf("create_pty")).toHaveLength(2);
  });

  it("wires the header buttons and activation", () => {
    writeStore("brivane-terminal-title-sp-b", "  server  ");
    const { props } = renderGrid();
    const b = pane("b");
    expect(b.querySelector("[data-pane-title]")!.textContent).toBe("server");
    expect(pane("a").querySelector("[data-pane-title]")!.textContent).toBe("Terminal");
    fireEvent.mouseDown(b.querySelector("[data-pane-body]")!);
    expect(props.onActivate).toHaveBeenCalledWith("b");
    fireEvent.mouseDown(b.querySelector("[data-pane-header]")!, { button: 0 });
    expect(props.onDragStart).toHaveBeenCalledWith("b");
    fireEvent.click(screen.getAllByTitle("Split right")[1]);
    expect(props.onSplit).toHaveBeenCalledWith("b", "h");
    fireEvent.click(screen.getAllByTitle("Split down")[0]);
    expect(props.onSplit).toHaveBeenCalledWith("a", "v");
    fireEvent.click(screen.getAllByTitle("Maximize")[1]);
    expect(props.onMaximize).toHaveBeenCalledWith("b");
    fireEvent.click(screen.getAllByTitle("Close")[1]);
    expect(props.onClose).toHaveBeenCalledWith("b");
    expect(readStore("brivane-terminal-title-sp-b")).toBeNull();
  });

  it("renames a pane and follows titles set by agents", () => {
    renderGrid();
    fireEvent.click(pane("a").querySelector("[data-pane-title]")!);
    const input = pane("a").querySelector("input")!;
    fireEvent.change(input, { target: { value: " build " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(readStore("brivane-terminal-title-sp-a")).toBe("build");
    act(() => fakePlatform.emit("ai-control-state-changed", { area: "terminalTitle", spaceId: "sp", paneId: "a", title: " agent " }));
    expect(pane("a").querySelector("[data-pane-title]")!.textContent).toBe("agent");
    act(() => fakePlatform.emit("ai-control-state-changed", { area: "terminalTitle", spaceId: "sp", paneId: "a" }));
    expect(readStore("brivane-terminal-title-sp-a")).toBeNull();
  });

  it("hides the other panes while one is maximised, and none when the maximised pane is gone", () => {
    const { rerender } = renderGrid({ maximizedId: "b" });
    expect(pane("a").className).toContain("invisible");
    expect(pane("b").className).toContain("absolute");
    expect(screen.getByTitle("Restore")).toBeTruthy();
    rerender({ pane: t("a"), maximizedId: "b" });
    expect(pane("a").className).not.toContain("invisible");
  });

  it("shows the dragged pane dimmed and the drop zone of the target", () => {
    renderGrid({ draggingId: "a", dragOver: { targetId: "b", zone: "left" } });
    expect(pane("a").className).toContain("opacity-40");
    expect(pane("b").querySelector('[data-drop-zone="left"]')).toBeTruthy();
  });

  it("types dropped files as quoted paths into the pane under the pointer", () => {
    renderGrid();
    const target = pane("b").querySelector("[data-pane-body]")!;
    const data: Record<string, string> = { "text/uri-list": "file:///home/me/My%20Notes.md\r\nfile:///tmp/x.txt\r\n" };
    const dataTransfer = { getData: (k: string) => data[k] ?? "", dropEffect: "none" };
    const over = new Event("dragover", { bubbles: true, cancelable: true });
    Object.assign(over, { dataTransfer });
    target.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect(dataTransfer.dropEffect).toBe("copy");
    const drop = new Event("drop", { bubbles: true, cancelable: true });
    Object.assign(drop, { dataTransfer });
    target.dispatchEvent(drop);
    expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "b", data: "'/home/me/My Notes.md' /tmp/x.txt" }]);
  });

  it("types a text drag's payload where it is released", () => {
    renderGrid();
    document.elementFromPoint = () => pane("a").querySelector("[data-pane-body]");
    act(() => startTextDrag("@src/main.ts "));
    act(() => {
      fireEvent.mouseMove(document, { clientX: 5, clientY: 5 });
    });
    expect(screen.getByText("Drop screenshot here")).toBeTruthy();
    fireEvent.mouseUp(document);
    expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "a", data: "@src/main.ts " }]);
    expect(screen.queryByText("Drop screenshot here")).toBeNull();
  });
});
