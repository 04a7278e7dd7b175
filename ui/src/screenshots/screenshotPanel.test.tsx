import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { RegionOverlay } from "./RegionOverlay";
import { ScreenshotPanel } from "./ScreenshotPanel";
import { ScreenshotSettings } from "./ScreenshotSettings";
import { SHORTCUT_CHANGED_EVENT } from "./shortcut";

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

/** A screenshots folder held by the test, answered through the file commands. */
let folder: Map<string, number>;
let appData: Map<string, string>;

function addShots(n: number) {
  for (let i = 0; i < n; i++) folder.set(`/data/screenshots/screenshot_${1000 + i}.png`, Date.now() - i * 1000);
}

beforeEach(() => {
  fakePlatform.reset();
  folder = new Map();
  appData = new Map();
  fakePlatform.handle("load_app_data", (a) => appData.get(String(a.key)) ?? null);
  fakePlatform.handle("save_app_data", (a) => {
    appData.set(String(a.key), String(a.value));
    return null;
  });
  fakePlatform.handle("list_screenshots", () =>
    [...folder]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 20)
      .map(([path, t]) => ({ path, filename: path.split("/").pop(), created_at: t })),
  );
  fakePlatform.handle("delete_screenshot", (a) => {
    if (!folder.delete(String(a.path))) throw "No such file or directory";
    return null;
  });
  fakePlatform.handle("get_screenshots_size", () => folder.size * 1000);
  fakePlatform.handle("prepare_region_screenshot", () => null);
  fakePlatform.handle("screenshot_data_url", () => "data:image/png;base64,");
  fakePlatform.handle("screenshot_thumbnail", () => "data:image/png;base64,");
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function renderPanel() {
  const onOpenChange = vi.fn();
  render(<ScreenshotPanel onOpenChange={onOpenChange} />);
  return onOpenChange;
}

const floatingButton = () => screen.getByLabelText(/^Screenshots \(/);
const ctrlShiftS = () => fireEvent.keyDown(window, { key: "S", code: "KeyS", ctrlKey: true, shiftKey: true });

describe("screenshot panel", () => {
  it("opens empty, captures once for a double trigger, and opens with the new file after the save", async () => {
    const onOpenChange = renderPanel();
    await settle();
    expect(floatingButton().getAttribute("aria-label")).toBe("Screenshots (Ctrl+Shift+S)");
    fireEvent.click(floatingButton());
    await settle();
    expect(onOpenChange).toHaveBeenLastCalledWith(true);
    expect(screen.getByText("no screenshots yet")).toBeTruthy();
    expect(screen.getByText("select region  Ctrl+Shift+S", { normalizer: (t) => t })).toBeTruthy();

    // The key press in the page and the global shortcut of the same press start one capture.
    fireEvent.click(screen.getByText("select region  Ctrl+Shift+S", { normalizer: (t) => t }));
    ctrlShiftS();
    fakePlatform.pressShortcut("CommandOrControl+Shift+S");
    await settle();
    expect(fakePlatform.callsOf("prepare_region_screenshot")).toHaveLength(1);
    const waitingButton = screen.getByText("waiting for selection...");
    expect((waitingButton as HTMLButtonElement).disabled).toBe(true);

    // Closing the panel, then a saved capture refreshes and opens it.
    fireEvent.pointerDown(document.body);
    await settle();
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
    addShots(1);
    act(() => fakePlatform.emit("screenshot-saved", "/data/screenshots/screenshot_1000.png"));
    await settle();
    expect(onOpenChange).toHaveBeenLastCalledWith(true);
    expect(document.querySelectorAll("[data-screenshot-tile]")).toHaveLength(1);
    expect(screen.getByText("select region  Ctrl+Shift+S", { normalizer: (t) => t })).toBeTruthy();
    ctrlShiftS();
    await settle();
    expect(fakePlatform.callsOf("prepare_region_screenshot")).toHaveLength(2);
  });

  it("leaves the waiting state on a cancel and on a failed prepare", async () => {
    renderPanel();
    await settle();
    ctrlShiftS();
    await settle();
    expect(floatingButton().dataset.waiting).toBe("true");
    act(() => fakePlatform.emit("screenshot-cancelled", null));
    await settle();
    expect(floatingButton().dataset.waiting).toBeUndefined();

    fakePlatform.fail("prepare_region_screenshot", "Cannot open the X display");
    ctrlShiftS();
    await settle();
    expect(floatingButton().dataset.waiting).toBeUndefined();
    ctrlShiftS();
    await settle();
    expect(fakePlatform.callsOf("prepare_region_screenshot")).toHaveLength(3);
  });

  it("deletes and reveals from a tile", async () => {
    addShots(2);
    renderPanel();
    fireEvent.click(floatingButton());
    await settle();
    const [first] = document.querySelectorAll<HTMLElement>("[data-screenshot-tile]");
    const path = first.dataset.screenshotTile!;
    fireEvent.click(first.querySelector('[aria-label="Reveal in Explorer"]')!);
    fireEvent.click(first.querySelector('[aria-label="Delete"]')!);
    await settle();
    expect(fakePlatform.revealedPaths).toEqual([path]);
    expect([...document.querySelectorAll<HTMLElement>("[data-screenshot-tile]")].map((t) => t.dataset.screenshotTile)).not.toContain(path);
    expect(folder.has(path)).toBe(false);
  });

  it("retries a refused global shortcut every 250 ms and follows a changed shortcut", async () => {
    vi.useFakeTimers();
    let refusals = 2;
    fakePlatform.handle("plugin:global-shortcut|register", (a) => {
      if (refusals-- > 0) throw "HotKey already registered";
      fakePlatform.shortcuts.add(String(a.shortcut));
      return null;
    });
    renderPanel();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fakePlatform.callsOf("plugin:global-shortcut|register")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(249));
    expect(fakePlatform.callsOf("plugin:global-shortcut|register")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(fakePlatform.callsOf("plugin:global-shortcut|register")).toHaveLength(3);
    expect([...fakePlatform.shortcuts]).toEqual(["CommandOrControl+Shift+S"]);

    act(() => {
      window.dispatchEvent(new CustomEvent(SHORTCUT_CHANGED_EVENT, { detail: "Alt+F5" }));
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect([...fakePlatform.shortcuts]).toEqual(["Alt+F5"]);
    fakePlatform.pressShortcut("Alt+F5", "Released");
    expect(fakePlatform.callsOf("prepare_region_screenshot")).toHaveLength(0);
    fakePlatform.pressShortcut("Alt+F5", "Pressed");
    expect(fakePlatform.callsOf("prepare_region_screenshot")).toHaveLength(1);
    cleanup();
    expect(fakePlatform.shortcuts.size).toBe(0);
  });
});

describe("screenshot settings", () => {
  it("records, saves and announces a shortcut", async () => {
    const announced: unknown[] = [];
    const onChanged = (e: Event) => announced.push((e as CustomEvent).detail);
    window.addEventListener(SHORTCUT_CHANGED_EVENT, onChanged);
    render(<ScreenshotSettings />);
    await settle();
    const field = screen.getByLabelText("Capture shortcut") as HTMLInputElement;
    expect(field.value).toBe("CommandOrControl+Shift+S");
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.keyDown(field, { key: "F5", code: "F5" });
    expect(field.value).toBe("CommandOrControl+Shift+S");
    fireEvent.keyDown(field, { key: "a", code: "KeyA", ctrlKey: true, altKey: true });
    expect(field.value).toBe("CommandOrControl+Alt+A");
    fireEvent.click(save);
    await settle();
    expect(appData.get("screenshot-shortcut")).toBe("CommandOrControl+Alt+A");
    expect(announced).toEqual(["CommandOrControl+Alt+A"]);
    expect(screen.getByRole("button", { name: "Saved" })).toBeTruthy();
    window.removeEventListener(SHORTCUT_CHANGED_EVENT, onChanged);
  });

  it("deletes all 45 screenshots in three passes after a confirming click", async () => {
    addShots(45);
    render(<ScreenshotSettings />);
    await settle();
    expect(screen.getByText("43.9 KB on disk")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete all screenshots" }));
    expect(fakePlatform.callsOf("delete_screenshot")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Click again to confirm" }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(folder.size).toBe(0);
    expect(fakePlatform.callsOf("list_screenshots")).toHaveLength(4);
    expect(fakePlatform.callsOf("delete_screenshot")).toHaveLength(45);
    expect(screen.getByText("0 B on disk")).toBeTruthy();
  });

  it("stops deleting when a pass deletes nothing", async () => {
    addShots(3);
    fakePlatform.fail("delete_screenshot", "Permission denied");
    render(<ScreenshotSettings />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Delete all screenshots" }));
    fireEvent.click(screen.getByRole("button", { name: "Click again to confirm" }));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(fakePlatform.callsOf("list_screenshots")).toHaveLength(1);
    expect(folder.size).toBe(3);
  });
});

describe("region overlay page", () => {
  function pointer(type: string, x: number, y: number, pointerId = 1) {
    const e = new MouseEvent(type, { clientX: x, clientY: y, bubbles: true });
    Object.defineProperty(e, "pointerId", { value: pointerId });
    return e;
  }

  it("sends a large enough selection, nothing for a small one, and cancels on Escape unless submitting", async () => {
    window.history.replaceState(null, "", "/?overlay=screenshot&offsetX=1920&offsetY=0&monitorWidth=3840&monitorHeight=2160");
    Object.assign(window, { innerWidth: 1920, innerHeight: 1080 });
    let refuse: (why: string) => void = () => {};
    fakePlatform.handle("save_region_screenshot", () => new Promise((_, reject) => (refuse = reject)));
    fakePlatform.handle("cancel_region_screenshot", () => null);
    render(<RegionOverlay />);
    const canvas = document.querySelector("canvas")!;
    expect([canvas.width, canvas.height]).toEqual([1920, 1080]);

    canvas.dispatchEvent(pointer("pointerdown", 100, 100));
    canvas.dispatchEvent(pointer("pointermove", 104, 300));
    canvas.dispatchEvent(pointer("pointerup", 104, 300));
    expect(fakePlatform.callsOf("save_region_screenshot")).toHaveLength(0);

    // A second pointer restarts the drag; the first one's release is ignored.
    canvas.dispatchEvent(pointer("pointerdown", 10, 10, 1));
    canvas.dispatchEvent(pointer("pointerdown", 100, 50, 2));
    canvas.dispatchEvent(pointer("pointerup", 500, 500, 1));
    canvas.dispatchEvent(pointer("pointermove", 5000, 150, 2));
    canvas.dispatchEvent(pointer("pointerup", 5000, 150, 2));
    expect(fakePlatform.callsOf("save_region_screenshot")).toEqual([
      {
        selection: {
          offsetX: 1920,
          offsetY: 0,
          monitorWidth: 3840,
          monitorHeight: 2160,
          canvasWidth: 1920,
          canvasHeight: 1080,
          x: 100,
          y: 50,
          width: 1820,
          height: 100,
        },
      },
    ]);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(fakePlatform.callsOf("cancel_region_screenshot")).toHaveLength(0);
    // A failed save returns the page to idle: it takes a new drag and Escape again.
    await act(async () => refuse("XGetImage failed"));
    await settle();
    canvas.dispatchEvent(pointer("pointerdown", 100, 100));
    canvas.dispatchEvent(pointer("pointerup", 200, 200));
    expect(fakePlatform.callsOf("save_region_screenshot")).toHaveLength(2);
    await act(async () => refuse("XGetImage failed"));
    await settle();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(fakePlatform.callsOf("cancel_region_screenshot")).toHaveLength(1);
  });
});
