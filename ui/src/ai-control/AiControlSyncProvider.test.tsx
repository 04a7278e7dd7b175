import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import { takePendingPaneCommand } from "../agents/pendingCommands";
import { usePaneLayout } from "../panes/usePaneLayout";
import { AiControlSyncProvider, useApprovalDialogOpen } from "./AiControlSyncProvider";
import { APPROVE_DELAY_MS } from "./ApprovalDialog";
import { detailParts } from "./approvalText";

function OverlayProbe() {
  return <div data-testid="overlay">{String(useApprovalDialogOpen())}</div>;
}

const request = (id: string, title = `Action ${id}`, detail = `detail of ${id}`) =>
  act(() => fakePlatform.emit("mcp-approval-requested", { id, title, detail }));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const heading = () => screen.queryByRole("heading")?.textContent ?? null;
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const answers = () => fakePlatform.callsOf("resolve_mcp_approval");

/** A press of the mouse on the button followed by its click, `detail` being the click count. */
function pressAndClick(el: HTMLElement, detail = 1) {
  fireEvent.pointerDown(el);
  fireEvent.click(el, { detail });
}

/** A key press as the browser plays it on a focused button: keydown, then the click it activates. */
function pressKey(el: HTMLElement, repeat = false) {
  const allowed = fireEvent.keyDown(el, { key: "Enter", repeat });
  if (allowed) fireEvent.click(el, { detail: 0 });
}

beforeEach(() => {
  vi.useFakeTimers();
  fakePlatform.reset();
  resetStoreMirrorForTests();
  fakePlatform.handle("save_store", () => null);
  fakePlatform.handle("delete_store", () => null);
  fakePlatform.handle("resolve_mcp_approval", () => true);
  render(
    <AiControlSyncProvider>
      <OverlayProbe />
    </AiControlSyncProvider>,
  );
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("approval dialog", () => {
  it("shows queued requests one at a time; each answer goes to the request it was drawn for", () => {
    expect(screen.getByTestId("overlay").textContent).toBe("false");
    request("a1", "Create Git commit", "repo /p\nmessage: fix");
    request("a2");
    expect(heading()).toBe("Create Git commit");
    expect(screen.getByText(/message: fix/).textContent).toBe("repo /p\nmessage: fix");
    expect(screen.getByTestId("overlay").textContent).toBe("true");
    expect(document.activeElement).toBe(button("Reject"));

    // Too early: "Approve once" answers nothing until its request was shown for a moment.
    expect(button("Approve once").getAttribute("aria-disabled")).toBe("true");
    pressAndClick(button("Approve once"));
    expect(answers()).toEqual([]);
    wait(APPROVE_DELAY_MS);
    pressAndClick(button("Approve once"));
    expect(answers()).toEqual([{ id: "a1", approved: true }]);

    // The second click of the double click lands on the next request: nothing happens to it.
    expect(heading()).toBe("Action a2");
    expect(document.activeElement).toBe(button("Reject"));
    pressAndClick(button("Reject"), 2);
    wait(APPROVE_DELAY_MS);
    pressAndClick(button("Approve once"), 2);
    expect(answers()).toHaveLength(1);

    // A press on the card's text leaves the focus where it was.
    act(() => screen.getByRole("dialog").focus());
    expect(document.activeElement).toBe(button("Reject"));

    // No way out but the buttons.
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.pointerDown(document.body);
    expect(heading()).toBe("Action a2");

    pressAndClick(button("Reject"));
    expect(answers()).toEqual([
      { id: "a1", approved: true },
      { id: "a2", approved: false },
    ]);
    expect(heading()).toBeNull();
    expect(screen.getByTestId("overlay").textContent).toBe("false");
  });

  it("answers a held Enter once, and a click without a press on the shown request not at all", () => {
    request("b1");
    request("b2");
    request("b3");
    pressKey(button("Reject"));
    expect(answers()).toEqual([{ id: "b1", approved: false }]);
    // Auto-repeat of the same key reaches the next request: ignored.
    for (let i = 0; i < 5; i++) pressKey(button("Reject"), true);
    expect(heading()).toBe("Action b2");
    // A press that began on the earlier request and is released on this one.
    fireEvent.click(button("Reject"), { detail: 1 });
    expect(answers()).toHaveLength(1);
    // A fresh key press acts.
    pressKey(button("Reject"));
    expect(answers()).toEqual([
      { id: "b1", approved: false },
      { id: "b2", approved: false },
    ]);
    expect(heading()).toBe("Action b3");
  });

  it("moves on when the answered request had timed out or the answer fails, and ignores a repeated id", async () => {
    fakePlatform.handle("resolve_mcp_approval", ({ id }) => {
      if (id === "c1") return false;
      throw "Approval service is unavailable";
    });
    request("c1");
    request("c1");
    request("c2");
    pressAndClick(button("Reject"));
    expect(heading()).toBe("Action c2");
    pressAndClick(button("Reject"));
    await act(async () => {});
    expect(heading()).toBeNull();
    expect(answers().map((a) => a.id)).toEqual(["c1", "c2"]);
  });

  it("shows the detail whole, with hidden characters drawn as their codes", () => {
    expect(detailParts("a\r\nb\tc")).toEqual([{ text: "a\nb\tc", hidden: false }]);
    expect(detailParts("rm \u202Efdp.exe\u202C\u001b[2K\r")).toEqual([
      { text: "rm ", hidden: false },
      { text: "U+202E", hidden: true },
      { text: "fdp.exe", hidden: false },
      { text: "U+202C", hidden: true },
      { text: "U+001B", hidden: true },
      { text: "[2K", hidden: false },
      { text: "U+000D", hidden: true },
    ]);
    request("d1", "Run", "echo \u2066hi");
    expect(document.querySelector("[data-slot=approval-detail]")!.textContent).toBe("echo U+2066hi");
  });
});

describe("change synchronisation", () => {
  it("stores a terminals change for a space not on screen, which the space shows when it opens", () => {
    const layout = { type: "split", id: "split-1", direction: "h", ratio: 0.5, first: { type: "terminal", id: "p1" }, second: { type: "terminal", id: "p2" } };
    act(() =>
      fakePlatform.emit("ai-control-state-changed", { area: "terminals", spaceId: "hidden", data: layout, paneId: "p2", command: "npm test", title: "tests" }),
    );
    const { result } = renderHook(() => usePaneLayout("hidden"));
    expect(result.current.root).toEqual(layout);
    expect(takePendingPaneCommand("p2")).toBe("npm test");
    expect(fakePlatform.callsOf("save_store")).toContainEqual({ key: "brivane-terminal-title-hidden-p2", value: '"tests"' });
  });
});
