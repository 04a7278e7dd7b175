import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buttonClassNames } from "./Button";
import { ConfirmProvider, useConfirm, type ConfirmFn } from "./confirm";
import { ErrorBoundary } from "./ErrorBoundary";
import { mergeClassNames } from "./mergeClassNames";
import { useAnyDialogOpen } from "./openDialogs";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("mergeClassNames", () => {
  it.each([
    [["p-6 max-w-md", "p-0 max-w-2xl"], "p-0 max-w-2xl"],
    [["text-sm text-muted-foreground", "text-[11px]"], "text-muted-foreground text-[11px]"],
    [["bg-primary", { "bg-destructive": true, hidden: false }, null, ""], "bg-destructive"],
    [["a", ["b", ["c"]]], "a b c"],
  ])("%j", (inputs, expected) => {
    expect(mergeClassNames(...(inputs as Parameters<typeof mergeClassNames>))).toBe(expected);
  });

  it("makes the plain button the primary 36 px one, and lets extra classes win", () => {
    expect(buttonClassNames()).toContain("bg-primary");
    expect(buttonClassNames()).toContain("h-9");
    expect(buttonClassNames("outline", "sm", "h-7")).toMatch(/\bh-7\b/);
    expect(buttonClassNames("outline", "sm", "h-7")).not.toMatch(/\bh-8\b/);
  });
});

function Asker({ onConfirm }: { onConfirm: (c: ConfirmFn) => void }) {
  const confirm = useConfirm();
  onConfirm(confirm);
  return null;
}

function renderConfirm() {
  let confirm!: ConfirmFn;
  render(
    <ConfirmProvider>
      <Asker onConfirm={(c) => (confirm = c)} />
    </ConfirmProvider>,
  );
  return (options: Parameters<ConfirmFn>[0]) => {
    let answer!: Promise<boolean>;
    act(() => {
      answer = confirm(options);
    });
    return answer;
  };
}

describe("confirm dialog", () => {
  it.each<[string, () => void, boolean]>([
    ["confirm button", () => fireEvent.click(screen.getByRole("button", { name: "Delete" })), true],
    ["cancel button", () => fireEvent.click(screen.getByRole("button", { name: "Keep" })), false],
    ["Escape", () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" }), false],
    ["close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" })), false],
  ])("%s answers the caller", async (_name, act_, expected) => {
    const ask = renderConfirm();
    const answer = ask({ title: "Delete branch?", confirmLabel: "Delete", cancelLabel: "Keep", destructive: true });
    expect(screen.getByRole("button", { name: "Delete" }).className).toContain("bg-destructive");
    act(act_);
    await expect(answer).resolves.toBe(expected);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the default labels and no description line when none is given", () => {
    const ask = renderConfirm();
    void ask({ title: "Clear memory?" });
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toBe("Clear memory?CancelConfirmClose");
    expect(screen.getByRole("button", { name: "Confirm" }).className).toContain("bg-primary");
  });

  it("answers a replaced question with false, so its caller never hangs", async () => {
    const ask = renderConfirm();
    const first = ask({ title: "First?" });
    const second = ask({ title: "Second?" });
    await expect(first).resolves.toBe(false);
    expect(screen.getByRole("dialog").textContent).toContain("Second?");
    act(() => fireEvent.click(screen.getByRole("button", { name: "Confirm" })));
    await expect(second).resolves.toBe(true);
  });

  it("reports itself open to the page while shown (a native web view must not cover it)", async () => {
    const seen: boolean[] = [];
    const Probe = () => {
      seen.push(useAnyDialogOpen());
      return null;
    };
    let confirm!: ConfirmFn;
    render(
      <ConfirmProvider>
        <Probe />
        <Asker onConfirm={(c) => (confirm = c)} />
      </ConfirmProvider>,
    );
    expect(seen.at(-1)).toBe(false);
    let answer!: Promise<boolean>;
    act(() => {
      answer = confirm({ title: "Discard?" });
    });
    expect(seen.at(-1)).toBe(true);
    act(() => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    await expect(answer).resolves.toBe(false);
    expect(seen.at(-1)).toBe(false);
  });

  it("refuses to be used outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Asker onConfirm={() => {}} />)).toThrow("useConfirm must be used within a ConfirmProvider");
  });
});

describe("error boundary", () => {
  function Flaky({ fail }: { fail: { now: boolean } }) {
    if (fail.now) throw new Error("cannot read properties of undefined");
    return <div>content</div>;
  }

  it.each([
    ["app", "The app ran into an error."],
    [undefined, "This view ran into an error."],
  ])("label %s: shows the panel, logs, and Try again renders the children anew", (label, sentence) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const fail = { now: true };
    function Host() {
      const [, redraw] = useState(0);
      return (
        <ErrorBoundary label={label}>
          <Flaky fail={fail} />
          <button onClick={() => redraw((n) => n + 1)}>redraw</button>
        </ErrorBoundary>
      );
    }
    render(<Host />);
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText(sentence)).toBeTruthy();
    expect(screen.getByText("cannot read properties of undefined")).toBeTruthy();
    expect(error).toHaveBeenCalledWith("[ErrorBoundary] caught error", label ?? "", expect.any(Error), expect.any(String));

    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    fail.now = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("content")).toBeTruthy();
  });
});
