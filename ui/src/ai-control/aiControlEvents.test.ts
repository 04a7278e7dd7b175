import { beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { readStoreText, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { takePendingPaneCommand } from "../agents/pendingCommands";
import { applyAiControlEvent } from "./aiControlEvents";

const layout = { type: "terminal", id: "terminal-9" };

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  fakePlatform.handle("save_store", () => null);
  fakePlatform.handle("delete_store", () => null);
  takePendingPaneCommand("terminal-9");
});

describe("applyAiControlEvent", () => {
  // Each case: an event for space "s" (shown nowhere), and the store text of every key it may touch
  // afterwards (null: no entry). "terminal-title" starts as "old" to show deletions.
  const cases: { name: string; event: Record<string, unknown>; store: Record<string, string | null>; pending?: string }[] = [
    {
      name: "apps list",
      event: { area: "apps", spaceId: "s", data: [{ id: "a", name: "Dev", command: "npm run dev" }] },
      store: { "brivane-launcher-apps-s": '[{"id":"a","name":"Dev","command":"npm run dev"}]' },
    },
    { name: "apps without a list", event: { area: "apps", spaceId: "s", data: { id: "a" } }, store: { "brivane-launcher-apps-s": null } },
    {
      name: "terminals with pane, command and title",
      event: { area: "terminals", spaceId: "s", data: layout, paneId: "terminal-9", title: " tests ", command: "npm test" },
      store: { "brivane-layout-s": JSON.stringify(layout), "brivane-terminal-title-s-terminal-9": '"tests"' },
      pending: "npm test",
    },
    {
      name: "terminals with an empty title keeps the pane's title",
      event: { area: "terminals", spaceId: "s", data: layout, paneId: "terminal-9", title: "", command: "" },
      store: { "brivane-layout-s": JSON.stringify(layout), "brivane-terminal-title-s-terminal-9": '"old"' },
    },
    { name: "terminals with null data", event: { area: "terminals", spaceId: "s", data: null, paneId: "terminal-9", command: "x" }, store: { "brivane-layout-s": null } },
    { name: "terminalTitle", event: { area: "terminalTitle", spaceId: "s", data: null, paneId: "terminal-9", title: "agent" }, store: { "brivane-terminal-title-s-terminal-9": '"agent"' } },
    { name: "terminalTitle blank deletes", event: { area: "terminalTitle", spaceId: "s", data: null, paneId: "terminal-9", title: "  " }, store: { "brivane-terminal-title-s-terminal-9": null } },
    { name: "terminalTitle without title deletes", event: { area: "terminalTitle", spaceId: "s", data: null, paneId: "terminal-9" }, store: { "brivane-terminal-title-s-terminal-9": null } },
    { name: "terminalTitle without pane", event: { area: "terminalTitle", spaceId: "s", data: null, title: "x" }, store: { "brivane-terminal-title-s-terminal-9": '"old"' } },
    { name: "browser navigate", event: { area: "browser", spaceId: "s", data: { action: "navigate", url: "https://example.com/" } }, store: { "brivane-browser-s": '"https://example.com/"' } },
    { name: "browser back", event: { area: "browser", spaceId: "s", data: { action: "back" } }, store: { "brivane-browser-s": null } },
    { name: "browser navigate without url", event: { area: "browser", spaceId: "s", data: { action: "navigate", url: "" } }, store: { "brivane-browser-s": null } },
    { name: "kanban", event: { area: "kanban", spaceId: "s", data: { version: 1, columns: [] } }, store: { "brivane-layout-s": null } },
    { name: "no space id", event: { area: "apps", data: [] }, store: { "brivane-launcher-apps-s": null } },
  ];

  it.each(cases)("$name", ({ event, store, pending }) => {
    writeStore("brivane-terminal-title-s-terminal-9", "old");
    applyAiControlEvent(event);
    for (const [key, text] of Object.entries(store)) expect(readStoreText(key), key).toBe(text);
    expect(takePendingPaneCommand("terminal-9")).toBe(pending);
  });

  it("sends each change to the store once, and nothing for an unchanged value", () => {
    const event = { area: "browser", spaceId: "s", data: { action: "navigate", url: "https://a.test/" } };
    applyAiControlEvent(event);
    applyAiControlEvent(event);
    expect(fakePlatform.callsOf("save_store")).toEqual([{ key: "brivane-browser-s", value: '"https://a.test/"' }]);
  });
});
