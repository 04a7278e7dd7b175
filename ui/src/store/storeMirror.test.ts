import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import {
  hydrateStore,
  isLegacyStoreKey,
  readStore,
  removeStore,
  resetStoreMirrorForTests,
  storeWritesHeld,
  writeStore,
} from "./storeMirror";

const flush = () => new Promise((r) => setTimeout(r, 0));

// A store on "disk": what save_store and delete_store leave behind.
let files: Map<string, string>;

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  localStorage.clear();
  files = new Map();
  fakePlatform.handle("load_all_store", () => [...files.entries()]);
  fakePlatform.handle("save_store", (a) => {
    files.set(String(a.key), String(a.value));
    return null;
  });
  fakePlatform.handle("delete_store", (a) => {
    files.delete(String(a.key));
    return null;
  });
});
afterEach(() => vi.useRealTimers());

describe("reading", () => {
  it.each([
    ["no entry", undefined, null],
    ["JSON null", "null", null],
    ["not JSON", "{oops", null],
    ["a list", '[{"id":"a"}]', [{ id: "a" }]],
    ["a string", '"abc"', "abc"],
  ])("%s", async (_name, text, expected) => {
    if (text !== undefined) files.set("brivane-k", text);
    await hydrateStore();
    expect(readStore("brivane-k")).toEqual(expected);
  });
});

describe("write-through", () => {
  it("sends a write only when the text changes, in compact JSON", () => {
    writeStore("brivane-k", { a: 1, b: 2 });
    writeStore("brivane-k", { a: 1, b: 2 });
    writeStore("brivane-k", { b: 2, a: 1 });
    expect(fakePlatform.callsOf("save_store")).toEqual([
      { key: "brivane-k", value: '{"a":1,"b":2}' },
      { key: "brivane-k", value: '{"b":2,"a":1}' },
    ]);
  });

  it("ignores a value that cannot be serialised", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    writeStore("brivane-k", 1);
    writeStore("brivane-k", cyclic);
    writeStore("brivane-k", undefined);
    expect(readStore("brivane-k")).toBe(1);
    expect(fakePlatform.callsOf("save_store")).toHaveLength(1);
  });

  it("removes a key even when the mirror never held it", () => {
    removeStore("brivane-gone");
    expect(fakePlatform.callsOf("delete_store")).toEqual([{ key: "brivane-gone" }]);
  });

  it("keeps the new value in the page when the save fails, and the file keeps the old one", async () => {
    files.set("brivane-k", "1");
    await hydrateStore();
    fakePlatform.fail("save_store", "Permission denied (os error 13)");
    writeStore("brivane-k", 2);
    await flush();
    expect(readStore("brivane-k")).toBe(2);
    expect(files.get("brivane-k")).toBe("1");
  });

  it("outside the desktop shell keeps values in the page only", async () => {
    fakePlatform.setDesktopShell(false);
    localStorage.setItem("brivane-spaces", "[]");
    await hydrateStore();
    writeStore("brivane-k", [1]);
    removeStore("brivane-x");
    expect(readStore("brivane-k")).toEqual([1]);
    expect(fakePlatform.calls).toEqual([]);
    expect(localStorage.getItem("brivane-spaces")).toBe("[]");
  });
});

describe("legacy browser-storage keys", () => {
  it.each([
    ["brivane-spaces", true],
    ["brivane-active-space", true],
    ["brivane-terminal-fontsize", true],
    ["brivane-tools-sidebar-width", true],
    ["brivane-layout-1234", true],
    ["brivane-browser-1234", true],
    ["brivane-launcher-apps-1234", false],
    ["brivane-startup-agents-1234", false],
    ["brivane-terminal-title-s-t", false],
    ["brivane-sound-notifications", false],
    ["brivane-native-window-bar", false],
    ["brivane-spaces-extra", false],
  ])("%s legacy: %s", (key, legacy) => {
    expect(isLegacyStoreKey(key)).toBe(legacy);
  });

  it("moves keys only the browser holds, keeps the store's value where both hold one, and leaves others", async () => {
    files.set("brivane-active-space", '"from-store"');
    localStorage.setItem("brivane-active-space", '"from-browser"');
    localStorage.setItem("brivane-layout-s1", '{"type":"terminal","id":"t1"}');
    localStorage.setItem("brivane-launcher-apps-s1", "[]");
    await hydrateStore();
    await flush();
    expect(readStore("brivane-active-space")).toBe("from-store");
    expect(readStore("brivane-layout-s1")).toEqual({ type: "terminal", id: "t1" });
    expect(fakePlatform.callsOf("save_store")).toEqual([
      { key: "brivane-layout-s1", value: '{"type":"terminal","id":"t1"}' },
    ]);
    expect(localStorage.getItem("brivane-active-space")).toBeNull();
    expect(localStorage.getItem("brivane-layout-s1")).toBeNull();
    expect(localStorage.getItem("brivane-launcher-apps-s1")).toBe("[]");
  });

  it("keeps the browser copy of a moved key whose save failed, for the next start", async () => {
    fakePlatform.fail("save_store", "No space left on device (os error 28)");
    localStorage.setItem("brivane-spaces", "[]");
    await hydrateStore();
    await flush();
    expect(readStore("brivane-spaces")).toEqual([]);
    expect(localStorage.getItem("brivane-spaces")).toBe("[]");
  });
});

describe("a store that fails to load", () => {
  it("retries, and a later success loads normally", async () => {
    vi.useFakeTimers();
    let failures = 1;
    files.set("brivane-spaces", '[{"id":"a"}]');
    fakePlatform.handle("load_all_store", () => {
      if (failures-- > 0) throw "Resource temporarily unavailable (os error 11)";
      return [...files.entries()];
    });
    const done = hydrateStore();
    await vi.runAllTimersAsync();
    await done;
    expect(readStore("brivane-spaces")).toEqual([{ id: "a" }]);
    expect(storeWritesHeld()).toBe(false);
  });

  it("never lets defaults overwrite the files that exist", async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    files.set("brivane-spaces", '[{"id":"a"}]');
    localStorage.setItem("brivane-layout-a", "{}");
    fakePlatform.fail("load_all_store", "Permission denied (os error 13)");
    const done = hydrateStore();
    await vi.runAllTimersAsync();
    await done;
    expect(fakePlatform.callsOf("load_all_store")).toHaveLength(3);
    expect(error).toHaveBeenCalledWith(expect.stringMatching(/^\[store\] /), "Permission denied (os error 13)");

    writeStore("brivane-spaces", []);
    removeStore("brivane-active-space");
    expect(readStore("brivane-spaces")).toEqual([]);
    expect(fakePlatform.callsOf("save_store")).toEqual([]);
    expect(fakePlatform.callsOf("delete_store")).toEqual([]);
    expect(files.get("brivane-spaces")).toBe('[{"id":"a"}]');
    expect(localStorage.getItem("brivane-layout-a")).toBe("{}");
    error.mockRestore();
  });
});
