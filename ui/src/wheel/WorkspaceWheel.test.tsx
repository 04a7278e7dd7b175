import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

// Dialog rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import type { Space } from "../spaces/spaceModel";
import { WorkspaceWheel } from "./WorkspaceWheel";

const sp = (id: string, pinned = true): Space => ({ id, name: id.toUpperCase() + " space", hue: 145, pinned });
const five = ["a", "b", "c", "d", "e"].map((id) => sp(id));

beforeEach(() => fakePlatform.reset());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function wheel(spaces: Space[], activeSpaceId: string | null) {
  const log = { selected: [] as string[], overlay: [] as boolean[] };
  render(
    <WorkspaceWheel
      spaces={spaces}
      activeSpaceId={activeSpaceId}
      onSelectSpace={(id) => log.selected.push(id)}
      onCreateSpace={async () => ({ ok: true })}
      onTogglePin={() => {}}
      onDeleteSpace={() => {}}
      onUpdateSpace={() => {}}
      onOverlayOpenChange={(o) => log.overlay.push(o)}
    />,
  );
  fireEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
  return log;
}
const selected = () => document.querySelector<HTMLElement>("[data-slot=wheel-item][data-selected]")?.dataset.spaceId;
const caption = () => document.querySelector("[data-slot=wheel-name]")?.textContent ?? "";
const overlay = () => document.querySelector("[data-slot=wheel-overlay]")!;

it("opens on the active space, spins with the wheel and snaps back 180 ms after", () => {
  vi.useFakeTimers();
  const log = wheel(five, "c");
  expect(log.overlay).toEqual([false, true]);
  expect(selected()).toBe("c");
  expect(caption()).toContain("Active space");
  const front = () => document.querySelector<HTMLElement>("[data-space-id=c]")!.style.transform;
  const atRest = front();
  fireEvent.wheel(overlay(), { deltaY: 100 });
  expect(selected()).toBe("c");
  expect(front()).not.toBe(atRest);
  act(() => vi.advanceTimersByTime(179));
  expect(front()).not.toBe(atRest);
  act(() => vi.advanceTimersByTime(1));
  expect(front()).toBe(atRest);
  fireEvent.wheel(overlay(), { deltaY: 10_000 });
  act(() => vi.advanceTimersByTime(180));
  expect(selected()).toBe("e");
  expect(caption()).toContain("Switch to");
});

it("shows only the pinned spaces, and names the switch", () => {
  wheel([sp("a", false), sp("b"), sp("c", false)], "a");
  expect([...document.querySelectorAll<HTMLElement>("[data-slot=wheel-item]")].map((e) => e.dataset.spaceId)).toEqual(["b"]);
  expect(caption()).toContain("Switch to");
  expect(caption()).toContain("B space");
});

it("draws only items within 100 degrees of the front", () => {
  wheel(five, "a");
  expect(document.querySelectorAll("[data-slot=wheel-item]")).toHaveLength(4);
});

it("a drag turns the arc and its click does nothing; a click on an item switches", () => {
  const log = wheel(five, "a");
  const item = document.querySelector<HTMLElement>("[data-space-id=a]")!;
  fireEvent.pointerDown(item, { button: 0, clientY: 400 });
  act(() => void window.dispatchEvent(new MouseEvent("pointermove", { clientY: 300 })));
  act(() => void window.dispatchEvent(new MouseEvent("pointerup", { clientY: 300 })));
  fireEvent.click(item);
  expect(log.selected).toEqual([]);
  expect(selected()).toBe("b");
  const b = document.querySelector<HTMLElement>("[data-space-id=b]")!;
  fireEvent.pointerDown(b, { button: 0, clientY: 300 });
  act(() => void window.dispatchEvent(new MouseEvent("pointerup", { clientY: 300 })));
  fireEvent.click(b);
  expect(log.selected).toEqual(["b"]);
  expect(document.querySelector("[data-slot=wheel-overlay]")).toBeNull();
});

it("Escape closes without switching; with no spaces the manager disc still opens the manager", () => {
  const log = wheel([], null);
  expect(caption()).toContain("No spaces yet");
  expect(caption()).toContain("Open the Workspace Manager to create one");
  fireEvent.keyDown(window, { key: "Escape" });
  expect(document.querySelector("[data-slot=wheel-overlay]")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
  fireEvent.click(screen.getByRole("button", { name: "Open workspace manager" }));
  expect(screen.getByText("Spaces")).toBeTruthy();
  expect(log.selected).toEqual([]);
  expect(log.overlay.at(-1)).toBe(true);
});
