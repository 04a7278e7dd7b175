import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { readStore, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { TerminalRegistry } from "../terminal/registry";
import { WorkspaceView } from "./WorkspaceView";

const layout2 = {
  type: "split", id: "s", direction: "h", ratio: 0.5,
  first: { type: "terminal", id: "t1" }, second: { type: "terminal", id: "t2" },
};

// jsdom has no media queries; the terminal emulator asks for the pixel ratio with one.
// The terminal emulator is slow to start on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 15_000 });

window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList);

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  for (const cmd of ["create_pty", "resize_pty", "kill_pty", "write_pty", "save_store", "delete_store", "memory_ensure_index"]) {
    fakePlatform.handle(cmd, () => null);
  }
  writeStore("brivane-layout-sp", layout2);
});
afterEach(() => {
  cleanup();
  TerminalRegistry.forEach((_, id) => TerminalRegistry.destroy(id));
  vi.useRealTimers();
});

const press = (init: KeyboardEventInit) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(e);
  return e;
};

describe("WorkspaceView", () => {
  it("first start stores the sidebar defaults", () => {
    render(<WorkspaceView spaceId="sp" />);
    expect([readStore("brivane-tools-sidebar-open"), readStore("brivane-tools-sidebar-tool"), readStore("brivane-tools-sidebar-width")]).toEqual([false, "browser", 560]);
    expect(screen.getByRole("button", { name: "Show panel" })).toBeTruthy();
  });

  it("places the dictation history after the new-terminal menu and the microphone first on the right", () => {
    render(<WorkspaceView spaceId="sp" onOpenSettings={() => {}} />);
    const toolbar = document.querySelector(".workspace-toolbar")!;
    const labels = [...toolbar.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"));
    expect(labels.slice(0, 4)).toEqual(["New terminal or agent", "STT history", "Start listening", "Settings"]);
    expect(document.querySelector("[data-slot=dictation-overlay]")?.getAttribute("data-visible")).toBe("false");
  });

  it("keeps the index fresh only while active and with a folder", () => {
    vi.useFakeTimers();
    const { rerender } = render(<WorkspaceView spaceId="sp" workdir="/w" isActive />);
    expect(fakePlatform.callsOf("memory_ensure_index")).toEqual([{ spaceId: "sp", workdir: "/w" }]);
    act(() => vi.advanceTimersByTime(15_000));
    expect(fakePlatform.callsOf("memory_ensure_index")).toHaveLength(2);
    rerender(<WorkspaceView spaceId="sp" workdir="/w" isActive={false} />);
    act(() => vi.advanceTimersByTime(60_000));
    expect(fakePlatform.callsOf("memory_ensure_index")).toHaveLength(2);
    rerender(<WorkspaceView spaceId="sp" isActive />);
    act(() => vi.advanceTimersByTime(60_000));
    expect(fakePlatform.callsOf("memory_ensure_index")).toHaveLength(2);
  });

  it("Ctrl+Shift+Enter toggles the maximized pane and is consumed; other chords are not", () => {
    render(<WorkspaceView spaceId="sp" />);
    const restores = () => screen.queryAllByRole("button", { name: "Restore" }).length;
    let e!: KeyboardEvent;
    act(() => void (e = press({ key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true })));
    expect(e.defaultPrevented).toBe(true);
    expect(restores()).toBe(1);
    act(() => void press({ key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true }));
    expect(restores()).toBe(0);
    act(() => void (e = press({ key: "Enter", code: "NumpadEnter", ctrlKey: true, shiftKey: true })));
    expect(e.defaultPrevented).toBe(false);
    act(() => void (e = press({ key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true, altKey: true })));
    expect(e.defaultPrevented).toBe(false);
    expect(restores()).toBe(0);
  });

  it("an inactive view does not hear the shortcut", () => {
    render(<WorkspaceView spaceId="sp" isActive={false} />);
    let e!: KeyboardEvent;
    act(() => void (e = press({ key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true })));
    expect(e.defaultPrevented).toBe(false);
  });

  it("closing a pane ends its terminal and a closed active pane leaves none active", () => {
    render(<WorkspaceView spaceId="sp" />);
    expect([TerminalRegistry.has("t1"), TerminalRegistry.has("t2")]).toEqual([true, true]);
    const closeButtons = screen.getAllByRole("button", { name: "Close" });
    act(() => fireEvent.click(closeButtons[0]));
    expect(fakePlatform.callsOf("kill_pty")).toEqual([{ id: "t1" }]);
    expect([TerminalRegistry.has("t1"), TerminalRegistry.has("t2")]).toEqual([false, true]);
    expect(readStore("brivane-layout-sp")).toEqual({ type: "terminal", id: "t2" });
    // Ctrl+Shift+Enter has no active pane to maximize now.
    act(() => void press({ key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true }));
    expect(screen.queryAllByRole("button", { name: "Restore" })).toHaveLength(0);
  });

  it("New terminal or agent splits the active pane to the right and starts the agent there", async () => {
    render(<WorkspaceView spaceId="sp" />);
    fireEvent.click(screen.getAllByRole("button", { name: "Close" })[1]); // leaves t1, active
    fireEvent.pointerDown(screen.getByRole("button", { name: "New terminal or agent" }), { button: 0, ctrlKey: false });
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["Terminal", "Claude", "Codex", "pi", "Droid", "opencode", "Gemini CLI"]);
    fireEvent.click(items[1]);
    const layout = readStore<{ type: string; direction: string; first: { id: string }; second: { id: string } }>("brivane-layout-sp")!;
    expect([layout.type, layout.direction, layout.first.id]).toEqual(["split", "h", "t1"]);
    const created = layout.second.id;
    // the new pane is the active one: the shortcut maximizes it
    act(() => void press({ key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true }));
    expect(document.querySelector(`[data-pane-id="${created}"] button[title="Restore"]`)).not.toBeNull();
    await waitFor(() =>
      expect(fakePlatform.callsOf("write_pty").some((c) => c.id === created && String(c.data).includes("claude --dangerously-skip-permissions"))).toBe(true),
    );
  });
});

