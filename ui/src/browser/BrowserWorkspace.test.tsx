import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { readStore, writeStore } from "../store";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { BrowserWorkspace } from "./BrowserWorkspace";

// jsdom has no layout: sizes come from the stubbed rectangle below, size changes from window resizes.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const FRAME = { left: 10.4, top: 20.6, width: 300.2, height: 199.7 };
const PLACED = { x: 10, y: 21, width: 300, height: 200 };
const PARKED = { x: -10000, y: -10000, width: 1, height: 1 };

/** Lets the shell's answers, the animation frames and the 80 ms placement timer run. */
async function settle(ms = 100) {
  for (let i = 0; i < 5; i++) await act(async () => void (await vi.advanceTimersByTimeAsync(ms / 5)));
}

beforeEach(() => {
  vi.useFakeTimers();
  fakePlatform.reset();
  fakePlatform.handle("eval_webview", () => null);
  resetStoreMirrorForTests();
  fakePlatform.handle("save_store", () => null);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const r = this.dataset.slot === "browser-frame" ? FRAME : { left: 0, top: 0, width: 0, height: 0 };
    return { ...r, x: r.left, y: r.top, right: r.left + r.width, bottom: r.top + r.height, toJSON() {} } as DOMRect;
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("BrowserWorkspace in the desktop shell", () => {
  it("creates its space's view over the frame, closing only its own leftovers", async () => {
    fakePlatform.webviews.set("browser-a-b-7", { url: "x", rect: PARKED });
    fakePlatform.webviews.set("browser-a-b-c-1", { url: "x", rect: PARKED });
    render(<BrowserWorkspace spaceId="a b" defaultUrl="localhost:5173" />);
    await settle();
    expect([...fakePlatform.webviews.keys()].sort()).toEqual(["browser-a-b-1", "browser-a-b-c-1"]);
    expect(fakePlatform.webviews.get("browser-a-b-1")).toEqual({ url: "http://localhost:5173", rect: PLACED });
    // The start address is shown as it was given.
    expect(screen.getByPlaceholderText<HTMLInputElement>("https://localhost:3000").value).toBe("localhost:5173");
  });

  it("shows a failed creation and retries under the next label", async () => {
    fakePlatform.fail("plugin:webview|create_webview", "no display");
    render(<BrowserWorkspace spaceId="s1" />);
    await settle();
    expect(screen.getByText("Failed to load")).toBeTruthy();
    expect(screen.getByText("no display")).toBeTruthy();
    fakePlatform.unhandle("plugin:webview|create_webview");
    fakePlatform.reset();
    fakePlatform.handle("eval_webview", () => null);
    fireEvent.click(screen.getByRole("button", { name: "retry" }));
    await settle();
    expect([...fakePlatform.webviews.keys()]).toEqual(["browser-s1-2"]);
    expect(screen.queryByText("Failed to load")).toBeNull();
  });

  it("parks while hidden or covered and is placed again without a new view", async () => {
    const { rerender } = render(<BrowserWorkspace spaceId="s1" />);
    await settle();
    const rect = () => fakePlatform.webviews.get("browser-s1-1")?.rect;
    expect(rect()).toEqual(PLACED);
    rerender(<BrowserWorkspace spaceId="s1" isVisible={false} />);
    await settle();
    expect(rect()).toEqual(PARKED);
    rerender(<BrowserWorkspace spaceId="s1" />);
    await settle();
    expect(rect()).toEqual(PLACED);
    rerender(<BrowserWorkspace spaceId="s1" isOverlayOpen />);
    await settle();
    expect(rect()).toEqual(PARKED);
    // A placement asked for just before parking does not bring the view back over the overlay.
    rerender(<BrowserWorkspace spaceId="s1" />);
    await settle();
    window.dispatchEvent(new Event("resize"));
    rerender(<BrowserWorkspace spaceId="s1" isOverlayOpen />);
    await settle();
    expect(rect()).toEqual(PARKED);
    expect(fakePlatform.callsOf("plugin:webview|create_webview")).toHaveLength(1);
  });

  it("navigates typed addresses and agent events by script, and stores them", async () => {
    render(<BrowserWorkspace spaceId="s1" />);
    await settle();
    const input = screen.getByPlaceholderText<HTMLInputElement>("https://localhost:3000");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: ' example.org/"q" ' } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(readStore("brivane-browser-s1")).toBe('https://example.org/"q"');
    expect(fakePlatform.callsOf("eval_webview").at(-1)).toEqual({
      label: "browser-s1-1",
      script: 'location.href = "https://example.org/\\"q\\""',
    });
    act(() => fakePlatform.emit("ai-control-state-changed", { area: "browser", spaceId: "s2", data: { action: "navigate", url: "https://other.test" } }));
    act(() => fakePlatform.emit("ai-control-state-changed", { area: "browser", spaceId: "s1", data: { action: "back" } }));
    act(() => fakePlatform.emit("ai-control-state-changed", { area: "browser", spaceId: "s1", data: { action: "navigate", url: "https://agent.test" } }));
    expect(fakePlatform.callsOf("eval_webview").slice(-2).map((c) => c.script)).toEqual(["history.back()", 'location.href = "https://agent.test"']);
    expect(readStore("brivane-browser-s1")).toBe("https://agent.test");
    expect(input.value).toBe("https://agent.test");
  });

  it("takes Ctrl+L and Ctrl+R only when nothing handled them, and only while visible", async () => {
    const { rerender } = render(<BrowserWorkspace spaceId="s1" />);
    await settle();
    const input = screen.getByPlaceholderText<HTMLInputElement>("https://localhost:3000");
    const handled = new KeyboardEvent("keydown", { key: "l", ctrlKey: true, bubbles: true, cancelable: true });
    handled.preventDefault();
    window.dispatchEvent(handled);
    expect(document.activeElement).not.toBe(input);
    const reload = new KeyboardEvent("keydown", { key: "r", ctrlKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(reload);
    expect(reload.defaultPrevented).toBe(true);
    expect(fakePlatform.callsOf("eval_webview").at(-1)?.script).toBe("location.reload()");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "l", ctrlKey: true, bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(input);
    act(() => input.blur());
    rerender(<BrowserWorkspace spaceId="s1" isVisible={false} />);
    const hidden = new KeyboardEvent("keydown", { key: "r", ctrlKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(hidden);
    expect(hidden.defaultPrevented).toBe(false);
  });

  it("stores a navigation made before any view exists; the view then opens it; unmount closes it", async () => {
    writeStore("brivane-browser-s1", "https://stored.test");
    const { unmount, rerender } = render(<BrowserWorkspace spaceId="s1" isVisible={false} />);
    await settle();
    const input = screen.getByPlaceholderText<HTMLInputElement>("https://localhost:3000");
    expect(input.value).toBe("https://stored.test");
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "localhost:8080" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(fakePlatform.callsOf("eval_webview")).toHaveLength(0);
    rerender(<BrowserWorkspace spaceId="s1" />);
    await settle();
    expect(fakePlatform.webviews.get("browser-s1-1")?.url).toBe("http://localhost:8080");
    unmount();
    await settle();
    expect(fakePlatform.webviews.size).toBe(0);
  });
});

describe("BrowserWorkspace outside the desktop shell", () => {
  it("shows an inline frame of the current address and creates no view", async () => {
    fakePlatform.setDesktopShell(false);
    render(<BrowserWorkspace spaceId="s1" defaultUrl="docs.test" />);
    await settle();
    const frame = screen.getByTitle<HTMLIFrameElement>("Browser for s1");
    expect(frame.src).toBe("https://docs.test/");
    expect(frame.getAttribute("sandbox")).toBe("allow-same-origin allow-scripts allow-forms allow-popups allow-downloads");
    expect(fakePlatform.callsOf("plugin:webview|create_webview")).toHaveLength(0);
  });
});
