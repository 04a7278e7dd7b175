import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { AnnotationEditor } from "./AnnotationEditor";

beforeEach(() => {
  fakePlatform.reset();
  fakePlatform.handle("screenshot_data_url", () => "data:image/png;base64,");
  fakePlatform.handle("save_annotated_screenshot", () => null);
  Object.defineProperty(HTMLImageElement.prototype, "decode", { configurable: true, value: () => Promise.resolve() });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done) => done(new Blob(["png"])));
  // A frame that is due at once: its callbacks run before React has rendered a plain state update.
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    queueMicrotask(() => callback(performance.now()));
    return 1;
  });
});
afterEach(() => {
  cleanup();
  delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("annotation editor", () => {
  it("is gone from the page before the panel is told to reload after a save", async () => {
    const editorShownWhenSaved: boolean[] = [];
    function Panel() {
      const [editing, setEditing] = useState(true);
      return editing ? (
        <AnnotationEditor
          path="/data/screenshots/screenshot_1.png"
          onClose={() => setEditing(false)}
          onSaved={() => editorShownWhenSaved.push(!!document.querySelector('[data-slot="annotation-editor"]'))}
        />
      ) : null;
    }
    render(<Panel />);
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    await waitFor(() => expect(save.disabled).toBe(false));
    await act(async () => fireEvent.click(save));
    await waitFor(() => expect(editorShownWhenSaved).toEqual([false]));
    expect(fakePlatform.callsOf("save_annotated_screenshot")).toEqual([{ path: "/data/screenshots/screenshot_1.png", dataUrl: "data:application/octet-stream;base64,cG5n" }]);
  });
});
