import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { ConfirmProvider } from "../kit";
import { fakePlatform } from "../platform/fake";
import { memoryApi, type MemorySettings } from "./memoryApi";
import { MemorySettingsSection } from "./MemorySettingsSection";

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => fakePlatform.reset());
afterEach(cleanup);

describe("memoryApi", () => {
  it("sends each command exactly its arguments, leaving out an unknown folder", async () => {
    const commands = [
      "memory_get_settings",
      "memory_update_settings",
      "memory_status",
      "memory_search",
      "memory_context_for_task",
      "memory_graph",
      "memory_list_decisions",
      "memory_list_handoffs",
      "memory_refresh",
      "memory_clear",
    ];
    for (const c of commands) fakePlatform.handle(c, () => null);
    const settings: MemorySettings = { enabled: false, automaticIndexing: true, sessionMemory: false, maxFileSizeKb: 128 };
    const space = { spaceId: "s1", space_id: "s1", workdir: "/p" };
    const bare = { spaceId: "s1", space_id: "s1" };
    const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => memoryApi.getSettings(), "memory_get_settings", {}],
      [() => memoryApi.updateSettings(settings), "memory_update_settings", { settings }],
      [() => memoryApi.status("s1", "/p"), "memory_status", space],
      [() => memoryApi.status("s1"), "memory_status", bare],
      [() => memoryApi.search("s1", "/p", "parse"), "memory_search", { ...space, query: "parse", limit: 30 }],
      [() => memoryApi.search("s1", undefined, "parse", 5), "memory_search", { ...bare, query: "parse", limit: 5 }],
      [
        () => memoryApi.context("s1", "/p", "fix it", 0),
        "memory_context_for_task",
        { ...space, task: "fix it", tokenBudget: 0, token_budget: 0 },
      ],
      [() => memoryApi.graph("s1", "/p", ["file"]), "memory_graph", { ...space, filters: ["file"], limit: 50 }],
      [
        () => memoryApi.graph("s1", undefined, [], "node-7"),
        "memory_graph",
        { ...bare, filters: [], focusId: "node-7", focus_id: "node-7", limit: 50 },
      ],
      [() => memoryApi.decisions("s1", "/p"), "memory_list_decisions", space],
      [() => memoryApi.handoffs("s1"), "memory_list_handoffs", bare],
      [() => memoryApi.refresh("s1", "/p"), "memory_refresh", space],
      [() => memoryApi.refresh(), "memory_refresh", {}],
      [() => memoryApi.clear("s1"), "memory_clear", bare],
      [() => memoryApi.clear(), "memory_clear", {}],
    ];
    for (const [call, name, args] of cases) {
      fakePlatform.calls = [];
      await call();
      expect(fakePlatform.calls).toEqual([{ name, args }]);
    }
  });
});

describe("MemorySettingsSection", () => {
  let stored: MemorySettings;
  let failSave: string | null;

  beforeEach(() => {
    stored = { enabled: true, automaticIndexing: true, sessionMemory: true, maxFileSizeKb: 1024 };
    failSave = null;
    fakePlatform.handle("memory_get_settings", () => stored);
    fakePlatform.handle("memory_update_settings", (a) => {
      if (failSave) throw failSave;
      stored = a.settings as MemorySettings;
      return stored;
    });
  });

  async function renderSection() {
    render(
      <ConfirmProvider>
        <MemorySettingsSection />
      </ConfirmProvider>,
    );
    expect(screen.getByText("Loading DAVevaza settings")).toBeTruthy();
    await settle();
  }
  const sizeField = () => screen.getByRole("spinbutton", { name: "Maximum file size" }) as HTMLInputElement;
  const checked = (name: string) => screen.getByRole("switch", { name }).getAttribute("aria-checked");

  it("saves the size only when the field is left, clamped to 64 .. 10240", async () => {
    await renderSection();
    const saved: unknown[] = [];
    fakePlatform.handle("memory_update_settings", (a) => {
      stored = a.settings as MemorySettings;
      saved.push(stored.maxFileSizeKb);
      return stored;
    });
    for (const [typed, kept] of [
      ["100000", 10240],
      ["10", 64],
      ["", 64],
      ["0", 64],
      ["-5", 64],
      ["512", 512],
      ["700.4", 700],
    ] as const) {
      fireEvent.change(sizeField(), { target: { value: typed } });
      expect(saved.length).toBe(0);
      fireEvent.blur(sizeField());
      await settle();
      expect([typed, stored.maxFileSizeKb, sizeField().value]).toEqual([typed, kept, String(kept)]);
      saved.length = 0;
      // Leave the stored value somewhere else, so that every row is a change.
      fireEvent.change(sizeField(), { target: { value: "1024" } });
      fireEvent.blur(sizeField());
      await settle();
      saved.length = 0;
    }
    expect(screen.getByText("Settings saved")).toBeTruthy();
  });

  it("shows the previous settings and the error again when a save fails, and ties the switches to Enable", async () => {
    await renderSection();
    failSave = "Permission denied (os error 13)";
    fireEvent.click(screen.getByRole("switch", { name: "Automatic indexing" }));
    await settle();
    expect(checked("Automatic indexing")).toBe("true");
    expect(screen.getByRole("alert").textContent).toContain("Permission denied (os error 13)");

    failSave = null;
    fireEvent.click(screen.getByRole("switch", { name: "Enable DAVevaza" }));
    await settle();
    expect(stored.enabled).toBe(false);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Settings saved")).toBeTruthy();
    for (const name of ["Automatic indexing", "Agent session memory"]) expect(screen.getByRole("switch", { name })).toHaveProperty("disabled", true);
    expect(sizeField().disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Rebuild all" })).toHaveProperty("disabled", true);
  });

  it("rebuilds and clears every space, the clear only once confirmed, and shows a refusal", async () => {
    fakePlatform.handle("memory_refresh", () => null);
    fakePlatform.fail("memory_clear", "Wait for DAVevaza indexing to finish before clearing all memory");
    await renderSection();
    fireEvent.click(screen.getByRole("button", { name: "Rebuild all" }));
    await settle();
    expect(fakePlatform.callsOf("memory_refresh")).toEqual([{}]);
    expect(screen.getByText("Rebuild started")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Clear memory" }));
    expect(screen.getByText("Clear DAVevaza for all workspaces? This cannot be undone.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(fakePlatform.callsOf("memory_clear")).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "Clear memory" }));
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    await settle();
    expect(fakePlatform.callsOf("memory_clear")).toEqual([{}]);
    expect(screen.getByRole("alert").textContent).toBe("Wait for DAVevaza indexing to finish before clearing all memory");
    expect(screen.queryByText("Rebuild started")).toBeNull();
  });
});
