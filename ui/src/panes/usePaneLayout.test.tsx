import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { readStore, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { takePendingPaneCommand } from "../agents/pendingCommands";
import { listTerminalIds, type Pane } from "./paneTree";
import { usePaneLayout } from "./usePaneLayout";

const t = (id: string): Pane => ({ type: "terminal", id });
const key = "brivane-layout-s1";

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  fakePlatform.handle("save_store", () => null);
  fakePlatform.handle("delete_store", () => null);
});

describe("usePaneLayout", () => {
  it("starts from the stored layout and stores every change", () => {
    writeStore(key, t("a"));
    const { result } = renderHook(() => usePaneLayout("s1"));
    expect(result.current.root).toEqual(t("a"));
    act(() => result.current.split("a", "h", "b"));
    expect(listTerminalIds(readStore<Pane>(key)!)).toEqual(["a", "b"]);
    const splitId = result.current.root.id;
    act(() => result.current.updateRatio(splitId, 2));
    expect(readStore<{ ratio: number }>(key)!.ratio).toBe(0.9);
    act(() => result.current.move("a", "b", "right"));
    expect(listTerminalIds(result.current.root)).toEqual(["b", "a"]);
  });

  it("starts with one new terminal when nothing usable is stored, and closing the last pane makes a new one", () => {
    writeStore(key, { type: "split", id: "x" });
    const { result } = renderHook(() => usePaneLayout("s1"));
    const first = result.current.root;
    expect(first.type).toBe("terminal");
    expect(readStore(key)).toEqual(first);
    act(() => result.current.remove(first.id));
    expect(result.current.root.type).toBe("terminal");
    expect(result.current.root.id).not.toBe(first.id);
  });

  it("follows the agents' layout changes of its own space only", () => {
    writeStore(key, t("a"));
    const { result } = renderHook(() => usePaneLayout("s1"));
    const next: Pane = { type: "split", id: "split-1", direction: "h", ratio: 0.5, first: t("a"), second: t("terminal-9") };
    act(() =>
      fakePlatform.emit("ai-control-state-changed", { area: "terminals", spaceId: "s2", data: t("zzz") }),
    );
    expect(result.current.root).toEqual(t("a"));
    act(() =>
      fakePlatform.emit("ai-control-state-changed", {
        area: "terminals",
        spaceId: "s1",
        data: next,
        paneId: "terminal-9",
        title: "tests",
        command: "npm test",
      }),
    );
    expect(result.current.root).toEqual(next);
    expect(readStore(key)).toEqual(next);
    expect(readStore("brivane-terminal-title-s1-terminal-9")).toBe("tests");
    expect(takePendingPaneCommand("terminal-9")).toBe("npm test");
    act(() => fakePlatform.emit("ai-control-state-changed", { area: "terminals", spaceId: "s1", data: { bad: 1 } }));
    expect(result.current.root).toEqual(next);
  });
});
