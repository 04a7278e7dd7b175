import { act, cleanup, configure, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
// Two stand-in tools that show the inputs the view hands them.
vi.mock("./sidebarTools", async () => {
  const { lazy } = await import("react");
  const probe = (id: string) => ({
    default: (c: import("./sidebarTools").ToolContext) => (
      <div data-testid={`tool-${id}`} data-shown={String(c.shown)} data-browser-visible={String(c.browserVisible)}>
        <button onClick={() => c.onMentionTask({ id: "t-1", title: "Fix\r\nlogin\u001b[0m" })}>mention {id}</button>
      </div>
    ),
  });
  const entries = [
    { id: "browser", label: "Browser", load: async () => probe("browser") },
    { id: "git", label: "Git", load: async () => probe("git") },
    { id: "kanban", label: "Kanban", load: async () => probe("kanban") },
  ];
  return { sidebarTools: entries.map((e) => ({ ...e, View: lazy(e.load) })) };
});
// A stand-in files panel: one file whose name holds a line end.
vi.mock("./filesPanelSlot", () => {
  const Panel = ({ rootPath, onFileSelect }: import("./filesPanelSlot").FilesPanelProps) => (
    <button onClick={() => onFileSelect("src\\evil\nrm -rf ~.ts")}>file in {rootPath}</button>
  );
  return { filesPanelComponent: () => Panel };
});
import { fakePlatform } from "../platform/fake";
import { readStore, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { TerminalRegistry } from "../terminal/registry";
import { WorkspaceView } from "./WorkspaceView";

// The terminal emulator is slow to start on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 15_000 });

window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList);

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  for (const cmd of ["create_pty", "resize_pty", "kill_pty", "write_pty", "save_store", "delete_store"]) fakePlatform.handle(cmd, () => null);
  writeStore("brivane-layout-sp", { type: "terminal", id: "p1" });
});
afterEach(() => {
  cleanup();
  TerminalRegistry.forEach((_, id) => TerminalRegistry.destroy(id));
});

const tool = (id: string) => screen.findByTestId(`tool-${id}`);

it("loads a tool when first opened, keeps it mounted, and tells only the shown one", async () => {
  writeStore("brivane-tools-sidebar-tool", "git");
  render(<WorkspaceView spaceId="sp" />);
  expect(screen.queryByTestId("tool-git")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Show panel" }));
  expect((await tool("git")).dataset.shown).toBe("true");
  expect(readStore("brivane-tools-sidebar-open")).toBe(true);

  fireEvent.click(screen.getByRole("button", { name: "Kanban" }));
  expect((await tool("kanban")).dataset.shown).toBe("true");
  expect((await tool("git")).dataset.shown).toBe("false");
  expect(readStore("brivane-tools-sidebar-tool")).toBe("kanban");

  fireEvent.click(screen.getByRole("button", { name: "Hide panel" }));
  expect((await tool("git")).dataset.shown).toBe("false");
  expect((await tool("kanban")).dataset.shown).toBe("false");
  expect(screen.queryByTestId("tool-browser")).toBeNull();
});

it("puts the browser away while the sidebar is resized, and the width follows the rule", async () => {
  writeStore("brivane-tools-sidebar-open", true);
  render(<WorkspaceView spaceId="sp" />);
  expect((await tool("browser")).dataset.browserVisible).toBe("true");
  fireEvent.mouseDown(screen.getByRole("separator", { name: "Resize panel" }), { button: 0 });
  expect((await tool("browser")).dataset.browserVisible).toBe("false");
  act(() => void document.dispatchEvent(new MouseEvent("mousemove", { clientX: window.innerWidth - 700 })));
  expect(readStore("brivane-tools-sidebar-width")).toBe(700);
  act(() => void document.dispatchEvent(new MouseEvent("mousemove", { clientX: window.innerWidth - 100 })));
  expect(readStore("brivane-tools-sidebar-width")).toBe(360);
  act(() => void document.dispatchEvent(new MouseEvent("mouseup")));
  expect((await tool("browser")).dataset.browserVisible).toBe("true");
});

it("types a task mention into the active terminal with its control characters blanked", async () => {
  writeStore("brivane-tools-sidebar-open", true);
  writeStore("brivane-tools-sidebar-tool", "kanban");
  render(<WorkspaceView spaceId="sp" />);
  fireEvent.click(await screen.findByRole("button", { name: "mention kanban" }));
  expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "p1", data: "@task:t-1 «Fix  login [0m» " }]);
});

it("copies the mention when no pane is active", async () => {
  const copied: string[] = [];
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
  writeStore("brivane-tools-sidebar-open", true);
  writeStore("brivane-tools-sidebar-tool", "kanban");
  render(<WorkspaceView spaceId="sp" />);
  fireEvent.click(screen.getByRole("button", { name: "Close" }));
  fireEvent.click(await screen.findByRole("button", { name: "mention kanban" }));
  expect(fakePlatform.callsOf("write_pty")).toEqual([]);
  expect(copied).toEqual(["@task:t-1 «Fix  login [0m» "]);
});

it("types a file mention from the files panel, and says when the space has no folder", async () => {
  const { rerender } = render(<WorkspaceView spaceId="sp" workdir="/w" />);
  fireEvent.click(screen.getByRole("button", { name: "Show files" }));
  fireEvent.click(await screen.findByRole("button", { name: "file in /w" }));
  expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "p1", data: "@src/evil rm -rf ~.ts" }]);
  rerender(<WorkspaceView spaceId="sp" />);
  expect(screen.getByText("No working directory set for this workspace.")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Hide files" }));
  expect(screen.queryByText("No working directory set for this workspace.")).toBeNull();
});
