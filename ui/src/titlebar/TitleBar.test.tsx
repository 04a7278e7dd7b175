import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { UpdaterProvider } from "../app/updater";
import { TitleBar, barPressAction } from "./TitleBar";

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => fakePlatform.reset());
afterEach(cleanup);

async function renderBar(fullscreen = false) {
  fakePlatform.window.fullscreen = fullscreen;
  render(<TitleBar />);
  await settle();
  return screen.getByText("Brivane").closest("header")!;
}

describe("bar press", () => {
  it.each([
    [0, 1, false, "drag"],
    [0, 2, false, "none"],
    [2, 1, false, "none"],
    [0, 1, true, "none"],
  ] as const)("button %i, click count %i, full-screen %s: %s", (button, count, fullscreen, action) => {
    expect(barPressAction(button, count, fullscreen)).toBe(action);
  });

  it("drags on a single press, and a double click maximises or, while full-screen, leaves full-screen", async () => {
    const bar = await renderBar();
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.doubleClick(bar);
    await settle();
    expect(fakePlatform.window).toMatchObject({ dragStarts: 1, maximized: true, fullscreen: false });

    cleanup();
    const full = await renderBar(true);
    fireEvent.mouseDown(full, { button: 0, detail: 1 });
    fireEvent.doubleClick(full);
    await settle();
    expect(fakePlatform.window).toMatchObject({ dragStarts: 1, maximized: true, fullscreen: false });
  });
});

describe("window controls", () => {
  it.each([
    ["Hide window", { minimized: true }],
    ["Resize window", { maximized: true }],
    ["Enter fullscreen", { fullscreen: true }],
    ["Close window", { closed: true }],
  ])("%s acts on the window without starting a drag", async (label, state) => {
    await renderBar();
    const button = screen.getByRole("button", { name: label });
    fireEvent.mouseDown(button, { button: 0, detail: 1 });
    fireEvent.click(button);
    await settle();
    expect(fakePlatform.window).toMatchObject({ ...state, dragStarts: 0 });
  });

  it("F11 toggles full-screen from anywhere in the page and the button follows", async () => {
    await renderBar();
    const input = document.body.appendChild(document.createElement("input"));
    const reachedInput = vi.fn();
    input.addEventListener("keydown", reachedInput);
    const event = new KeyboardEvent("keydown", { key: "F11", bubbles: true, cancelable: true });
    act(() => void input.dispatchEvent(event));
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(reachedInput).toHaveBeenCalled();
    expect(fakePlatform.window.fullscreen).toBe(true);
    expect(screen.getByRole("button", { name: "Exit fullscreen" })).toBeTruthy();

    fireEvent.keyDown(window, { key: "F11" });
    await settle();
    expect(fakePlatform.window.fullscreen).toBe(false);
    expect(screen.getByRole("button", { name: "Enter fullscreen" })).toBeTruthy();
    input.remove();
  });

  it("keeps its state when the window refuses full-screen", async () => {
    await renderBar();
    fakePlatform.fail("plugin:window|set_fullscreen", "not permitted");
    fireEvent.click(screen.getByRole("button", { name: "Enter fullscreen" }));
    await settle();
    expect(fakePlatform.window.fullscreen).toBe(false);
    expect(screen.getByRole("button", { name: "Enter fullscreen" })).toBeTruthy();
  });
});

describe("labels", () => {
  it("shows the workflow title or its absence, and the version once known", async () => {
    fakePlatform.version = "2.4.0";
    render(
      <UpdaterProvider>
        <TitleBar workflowTitle="Payments" />
      </UpdaterProvider>,
    );
    await settle();
    expect(screen.getByText("Payments")).toBeTruthy();
    expect(screen.getByText("desktop v2.4.0")).toBeTruthy();
    cleanup();
    render(<TitleBar />);
    expect(screen.getByText("No workflow selected")).toBeTruthy();
    expect(screen.getByText("desktop")).toBeTruthy();
  });
});
