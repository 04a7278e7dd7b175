import { afterEach, describe, expect, it, vi } from "vitest";
import { HOME_PAGE_URL, normalizeBrowserUrl, WEB_SEARCH_URL } from "./browserAddress";
import { browserCommandFor, browserKeyAction, describeBrowserError } from "./browserRules";
import { createLoadProgress, nextProgress, type LoadProgressState } from "./loadProgress";
import { browserWebviewLabel, browserWebviewPrefix, isBrowserWebviewOf } from "./webviewLabels";

describe("normalizeBrowserUrl", () => {
  it.each([
    ["", HOME_PAGE_URL],
    ["   ", HOME_PAGE_URL],
    ["index.html", "https://index.html"],
    ["  index.html  ", "https://index.html"],
    ["localhost:5173", "http://localhost:5173"],
    ["localhost", "http://localhost"],
    ["127.0.0.1:8080/x", "http://127.0.0.1:8080/x"],
    ["http://localhost:3000", "http://localhost:3000"],
    ["https://example.org/a b", "https://example.org/a b"],
    ["HTTP://example.org", "https://HTTP://example.org"],
    ["open files", `${WEB_SEARCH_URL}open%20files`],
    ["c++ & grüße", `${WEB_SEARCH_URL}c%2B%2B%20%26%20gr%C3%BC%C3%9Fe`],
  ])("%j gives %j", (text, address) => {
    expect(normalizeBrowserUrl(text)).toBe(address);
  });
});

describe("web view labels", () => {
  it("replaces what a label may not hold and numbers each creation", () => {
    expect(browserWebviewPrefix("a b")).toBe("browser-a-b");
    expect(browserWebviewPrefix("x/y:z_1-é.")).toBe("browser-x/y:z_1---");
    expect(browserWebviewLabel(browserWebviewPrefix("a b"), 2)).toBe("browser-a-b-2");
  });

  it.each([
    ["browser-a-1", "browser-a", true],
    ["browser-a-12", "browser-a", true],
    ["browser-a-b-1", "browser-a", false],
    ["browser-a-", "browser-a", false],
    ["browser-a", "browser-a", false],
    ["browser-ab-1", "browser-a", false],
    ["main", "browser-a", false],
  ])("%s belongs to %s: %s", (label, prefix, mine) => {
    expect(isBrowserWebviewOf(label, prefix)).toBe(mine);
  });
});

describe("load progress", () => {
  afterEach(() => vi.useRealTimers());

  it("steps by phase and never passes the ceiling", () => {
    expect(nextProgress(5, 0)).toBe(11);
    expect(nextProgress(49, 0.5)).toBe(56);
    expect(nextProgress(60, 0)).toBe(62);
    expect(nextProgress(80, 0.5)).toBeCloseTo(81.4);
    expect(nextProgress(81.9, 1)).toBe(82);
  });

  it("ticks to 82, finishes at 3 s, holds 100 for 280 ms; stop hides at once", () => {
    vi.useFakeTimers();
    const seen: LoadProgressState[] = [];
    const p = createLoadProgress((s) => seen.push(s), () => 1);
    p.start();
    expect(seen.at(-1)).toEqual({ loading: true, progress: 5 });
    vi.advanceTimersByTime(100);
    expect(seen.at(-1)).toEqual({ loading: true, progress: 13 });
    vi.advanceTimersByTime(2800);
    expect(seen.at(-1)).toEqual({ loading: true, progress: 82 });
    const ticks = seen.length;
    vi.advanceTimersByTime(99);
    expect(seen.length).toBe(ticks); // the ticker stopped at the ceiling
    vi.advanceTimersByTime(1);
    expect(seen.at(-1)).toEqual({ loading: true, progress: 100 });
    vi.advanceTimersByTime(279);
    expect(seen.at(-1)?.loading).toBe(true);
    vi.advanceTimersByTime(1);
    expect(seen.at(-1)).toEqual({ loading: false, progress: 0 });

    p.start();
    vi.advanceTimersByTime(250);
    p.stop();
    expect(seen.at(-1)?.loading).toBe(false);
    const after = seen.length;
    vi.advanceTimersByTime(5000);
    expect(seen.length).toBe(after); // no timer left running
  });

  it("a start within the hold keeps the line shown", () => {
    vi.useFakeTimers();
    const seen: LoadProgressState[] = [];
    const p = createLoadProgress((s) => seen.push(s), () => 0);
    p.finish();
    vi.advanceTimersByTime(200);
    p.start();
    vi.advanceTimersByTime(100);
    expect(seen.at(-1)).toEqual({ loading: true, progress: 11 });
    p.dispose();
  });
});

describe("browserCommandFor", () => {
  const event = (over: Record<string, unknown>) => ({ area: "browser", spaceId: "s1", ...over });
  it.each([
    [event({ data: { action: "navigate", url: "https://a.test" } }), { action: "navigate", url: "https://a.test" }],
    [event({ data: { action: "back" } }), { action: "back" }],
    [event({ data: { action: "forward" } }), { action: "forward" }],
    [event({ data: { action: "reload" } }), { action: "reload" }],
    [event({ spaceId: "s2", data: { action: "back" } }), null],
    [event({ area: "git", data: { action: "back" } }), null],
    [event({ data: "back" }), null],
    [event({ data: null }), null],
    [event({ data: { action: "navigate", url: "" } }), null],
    [event({ data: { action: "navigate" } }), null],
    [event({ data: { action: "close" } }), null],
    [null, null],
    ["browser", null],
  ])("%j gives %j", (payload, command) => {
    expect(browserCommandFor(payload, "s1")).toEqual(command);
  });
});

describe("describeBrowserError", () => {
  const cycle: Record<string, unknown> = {};
  cycle.self = cycle;
  it.each([
    ["a webview with label `x` already exists", "a webview with label `x` already exists"],
    [new Error("boom"), "boom"],
    [{ code: 3 }, '{\n  "code": 3\n}'],
    ["", '""'],
    [undefined, "The embedded browser could not be created."],
    [cycle, "The embedded browser could not be created."],
  ])("%j gives %j", (error, text) => {
    expect(describeBrowserError(error)).toBe(text);
  });
});

describe("browserKeyAction", () => {
  const key = (k: string, over: Partial<KeyboardEvent> = {}) => ({ key: k, ctrlKey: false, metaKey: false, defaultPrevented: false, ...over });
  it.each([
    [key("l", { ctrlKey: true }), "focus-address"],
    [key("l", { metaKey: true }), "focus-address"],
    [key("r", { ctrlKey: true }), "reload"],
    [key("Escape"), "exit-fullscreen"],
    [key("L", { ctrlKey: true }), null],
    [key("l"), null],
    [key("l", { ctrlKey: true, defaultPrevented: true }), null],
    [key("r", { ctrlKey: true, defaultPrevented: true }), null],
  ])("%j gives %j", (event, action) => {
    expect(browserKeyAction(event)).toBe(action);
  });
});
