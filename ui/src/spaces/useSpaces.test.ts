import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

// Dialog rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { listTerminalIds, type Pane } from "../panes/paneTree";
import { hydrateStore, readStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { TerminalRegistry } from "../terminal/registry";
import type { TerminalInstance } from "../terminal/types";
import { useSpaces } from "./useSpaces";

let files: Map<string, string>;
let boards: Set<string>;
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function start(stored: Record<string, string> = {}) {
  for (const [k, v] of Object.entries(stored)) files.set(k, v);
  await hydrateStore();
  const hook = renderHook(() => useSpaces());
  await flush();
  return hook;
}

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  files = new Map();
  boards = new Set();
  fakePlatform.handle("load_all_store", () => [...files.entries()]);
  fakePlatform.handle("save_store", (a) => {
    files.set(String(a.key), String(a.value));
    return null;
  });
  fakePlatform.handle("delete_store", (a) => {
    files.delete(String(a.key));
    return null;
  });
  fakePlatform.handle("initialize_kanban_board", (a) => {
    boards.add(String(a.spaceId));
    return null;
  });
  fakePlatform.handle("delete_kanban_board", (a) => {
    boards.delete(String(a.spaceId));
    return null;
  });
});

const grid = (rows: number, cols: number) => ({ rows, cols });

describe("useSpaces", () => {
  it("first start: no spaces, none active, the empty list stored", async () => {
    const { result } = await start();
    expect(result.current.spaces).toEqual([]);
    expect(result.current.activeSpace).toBeNull();
    expect(files.get("brivane-spaces")).toBe("[]");
  });

  it("a stored active id that names no space gives no active space and leaves the list", async () => {
    const list = '[{"id":"a","name":"A","hue":145,"pinned":true}]';
    const { result } = await start({ "brivane-spaces": list, "brivane-active-space": '"zzz"' });
    expect(result.current.activeSpace).toBeNull();
    expect(fakePlatform.callsOf("save_store")).toEqual([]);
  });

  it("creates a space: board, layout, startup agents, appended last and active", async () => {
    const { result } = await start({ "brivane-spaces": '[{"id":"a","name":"A","hue":145,"pinned":false}]' });
    let res: unknown;
    await act(async () => {
      res = await result.current.createSpace({
        name: "  Web  ",
        hue: 220,
        terminalGrid: grid(2, 2),
        workdir: "/home/me/web",
        startupCommands: ["codex", "", "", "gemini"],
      });
    });
    await flush();
    expect(res).toEqual({ ok: true });
    const space = result.current.spaces[1];
    expect(space).toEqual({ id: space.id, name: "Web", hue: 220, pinned: true, workdir: "/home/me/web" });
    expect(boards).toEqual(new Set([space.id]));
    expect(result.current.activeSpace?.id).toBe(space.id);
    expect(files.get("brivane-active-space")).toBe(JSON.stringify(space.id));
    const stored = JSON.parse(files.get("brivane-spaces")!);
    expect(stored.map((s: { name: string }) => s.name)).toEqual(["A", "Web"]);
    const ids = listTerminalIds(JSON.parse(files.get("brivane-layout-" + space.id)!) as Pane);
    expect(ids).toHaveLength(4);
    expect(JSON.parse(files.get("brivane-startup-agents-" + space.id)!)).toEqual({ [ids[0]]: "codex", [ids[3]]: "gemini" });
  });

  it.each([
    ["a blank name", "   ", null, "Name cannot be empty."],
    ["a board that cannot be made", "Web", "Invalid workspace id", "Invalid workspace id"],
  ])("%s fails and leaves no trace", async (_, name, boardError, message) => {
    if (boardError) fakePlatform.fail("initialize_kanban_board", boardError);
    const { result } = await start();
    const before = new Map(files);
    let res: unknown;
    await act(async () => {
      res = await result.current.createSpace({ name, hue: 145, terminalGrid: grid(2, 2), startupCommands: ["pi"] });
    });
    await flush();
    expect(res).toEqual({ ok: false, reason: "error", message });
    expect(files).toEqual(before);
    expect(result.current.spaces).toEqual([]);
    expect(result.current.activeSpace).toBeNull();
    expect(fakePlatform.callsOf("initialize_kanban_board")).toHaveLength(boardError ? 1 : 0);
  });

  it("blank startup commands write no startup-agents key", async () => {
    const { result } = await start();
    await act(async () => {
      await result.current.createSpace({ name: "W", hue: 145, terminalGrid: grid(1, 2), startupCommands: ["", "  "] });
    });
    expect([...files.keys()].some((k) => k.startsWith("brivane-startup-agents-"))).toBe(false);
    expect(fakePlatform.callsOf("delete_store")).toEqual([]);
  });

  it("deletes the active space: its keys, its board and its terminals go, no space is active", async () => {
    const { result } = await start();
    await act(async () => {
      await result.current.createSpace({ name: "Keep", hue: 145, terminalGrid: grid(1, 1) });
      await result.current.createSpace({ name: "Gone", hue: 145, terminalGrid: grid(1, 2), startupCommands: ["pi"] });
    });
    const [keep, gone] = result.current.spaces;
    const goneIds = listTerminalIds(readStore<Pane>("brivane-layout-" + gone.id)!);
    const keepIds = listTerminalIds(readStore<Pane>("brivane-layout-" + keep.id)!);
    files.set("brivane-browser-" + gone.id, '"http://x"');
    files.set("brivane-launcher-apps-" + gone.id, "[]");
    const destroyed: string[] = [];
    const instance = (spaceId: string, id: string) =>
      ({ activityBinding: { spaceId, report: () => {} }, destroy: () => destroyed.push(id) }) as unknown as TerminalInstance;
    for (const id of [...goneIds, "agent-pane"]) TerminalRegistry.set(id, instance(gone.id, id));
    TerminalRegistry.set(keepIds[0], instance(keep.id, keepIds[0]));
    fakePlatform.fail("delete_kanban_board", "Permission denied (os error 13)");

    await act(() => result.current.deleteSpace(gone.id));
    await flush();

    expect(result.current.spaces.map((s) => s.name)).toEqual(["Keep"]);
    expect(result.current.activeSpace).toBeNull();
    expect(files.has("brivane-active-space")).toBe(false);
    expect([...files.keys()].filter((k) => k.includes(gone.id))).toEqual([]);
    expect(files.has("brivane-layout-" + keep.id)).toBe(true);
    expect(destroyed.sort()).toEqual([...goneIds, "agent-pane"].sort());
    expect(TerminalRegistry.has(keepIds[0])).toBe(true);
    TerminalRegistry.destroy(keepIds[0]);
  });

  it("deleting another space leaves the active one; pinning keeps the order", async () => {
    const list = '[{"id":"a","name":"A","hue":145,"pinned":true},{"id":"b","name":"B","hue":145,"pinned":true}]';
    const { result } = await start({ "brivane-spaces": list, "brivane-active-space": '"b"' });
    act(() => result.current.togglePin("a"));
    expect(result.current.spaces.map((s) => [s.id, s.pinned])).toEqual([["a", false], ["b", true]]);
    act(() => result.current.togglePin("a"));
    await act(() => result.current.deleteSpace("a"));
    expect(result.current.activeSpace?.id).toBe("b");
    expect(files.get("brivane-spaces")).toBe('[{"id":"b","name":"B","hue":145,"pinned":true}]');
  });

  it.each([
    ["JSON of another shape", '{"id":"a"}', '{"id":"a"}'],
    ["text that is not JSON", '[{"id":"a","na', JSON.stringify('[{"id":"a","na')],
  ])("keeps a stored list it cannot read (%s) before storing the list again", async (_, stored, backup) => {
    const { result } = await start({ "brivane-spaces": stored });
    expect(result.current.spaces).toEqual([]);
    expect(files.get("brivane-spaces-unreadable")).toBe(backup);
    expect(files.get("brivane-spaces")).toBe("[]");
  });

  it("updates a space in place", async () => {
    const { result } = await start({ "brivane-spaces": '[{"id":"a","name":"A","hue":145,"pinned":true,"workdir":"/a"}]' });
    act(() => result.current.updateSpace("a", { name: " B ", workdir: "", iconDataUrl: null }));
    await flush();
    expect(files.get("brivane-spaces")).toBe('[{"id":"a","name":"B","hue":145,"pinned":true}]');
    act(() => result.current.updateSpace("a", { name: " ", hue: 0 }));
    expect(result.current.spaces[0].hue).toBe(145);
  });
});
