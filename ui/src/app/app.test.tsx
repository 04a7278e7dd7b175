import { act, cleanup, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { accountClientCleanup } from "../auth/accountClientCleanup";
import { bootstrapFrontend } from "./bootstrap";
import { SpaceLayers } from "./SpaceLayers";

beforeEach(() => fakePlatform.reset());
afterEach(cleanup);
afterAll(accountClientCleanup);

describe("mounted spaces", () => {
  const mounts: string[] = [];
  function View({ id }: { id: string }) {
    useEffect(() => {
      mounts.push(`+${id}`);
      return () => void mounts.push(`-${id}`);
    }, [id]);
    return <span>{id}</span>;
  }
  const layers = (ids: string[], activeId: string | null) => (
    <SpaceLayers spaces={ids.map((id) => ({ id }))} activeId={activeId} renderView={(s) => <View id={s.id} />} />
  );
  const shown = () =>
    [...document.querySelectorAll("[data-slot=space-layer]")].map(
      (l) => l.getAttribute("data-space-id")! + (l.getAttribute("aria-hidden") === "true" ? "" : "*"),
    );

  it("keeps the active space and the two active before it, and unmounts the rest", () => {
    mounts.length = 0;
    const all = ["A", "B", "C", "D"];
    const { rerender } = render(layers(all, "A"));
    // Each step: active id, the layers afterwards (list order, * = visible), the mounts it caused.
    const steps: [string, string[], string[]][] = [
      ["B", ["A", "B*"], ["+B"]],
      ["C", ["A", "B", "C*"], ["+C"]],
      ["D", ["B", "C", "D*"], ["-A", "+D"]],
      ["B", ["B*", "C", "D"], []],
      ["A", ["A*", "B", "D"], ["+A", "-C"]],
    ];
    for (const [active, expected, change] of steps) {
      mounts.length = 0;
      rerender(layers(all, active));
      expect(shown(), `activate ${active}`).toEqual(expected);
      expect(mounts.sort(), `activate ${active}`).toEqual(change.sort());
    }
  });

  it("drops deleted spaces at once and keeps the others hidden when no space is active", () => {
    const { rerender } = render(layers(["A", "B", "C"], "A"));
    rerender(layers(["A", "B", "C"], "B"));
    rerender(layers(["A", "B", "C"], "C"));
    rerender(layers(["B", "C"], "C"));
    expect(shown()).toEqual(["B", "C*"]);
    rerender(layers(["B"], null));
    expect(shown()).toEqual(["B"]);
  });
});

describe("bootstrap", () => {
  function deferred() {
    let resolve!: () => void, reject!: (e: unknown) => void;
    const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  }

  it("renders a screenshot overlay alone, without loading the store or the token", async () => {
    const loadStore = vi.fn(async () => {});
    const loadToken = vi.fn(async () => {});
    const container = document.body.appendChild(document.createElement("div"));
    const root = await bootstrapFrontend("http://brivane.localhost/?overlay=screenshot&offsetX=0", container, {
      loadStore,
      loadToken,
    });
    await act(async () => {});
    expect(loadStore).not.toHaveBeenCalled();
    expect(loadToken).not.toHaveBeenCalled();
    expect(container.querySelector("[data-slot=title-bar]")).toBeNull();
    act(() => root.unmount());
    container.remove();
  });

  it("starts both loads together and renders the frame only once both have settled, even on failure", async () => {
    const store = deferred();
    const token = deferred();
    const order: string[] = [];
    const container = document.body.appendChild(document.createElement("div"));
    const started = bootstrapFrontend("http://brivane.localhost/", container, {
      loadStore: () => (order.push("store"), store.promise),
      loadToken: () => (order.push("token"), token.promise),
    });
    expect(order).toEqual(["store", "token"]);
    token.reject(new Error("no credential store"));
    await act(async () => {});
    expect(container.innerHTML).toBe("");
    store.resolve();
    const root = await act(() => started);
    expect(screen.getByText("Brivane")).toBeTruthy();
    expect(container.querySelector("[data-slot=title-bar]")).not.toBeNull();
    act(() => root.unmount());
    container.remove();
  });
});
