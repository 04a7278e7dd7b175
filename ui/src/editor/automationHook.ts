// What the end-to-end tests and the speed benchmark read of the editor when the page is driven by
// WebDriver (navigator.webdriver is true only then). Nothing is exposed in normal use.

import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterNextPaint, whenFrameDrawn } from "../kit/frames";
import { fileEditorState, textOf } from "./editorSetup";

export interface EditorAutomation {
  /** The shown tab's whole text, with its own line separator. */
  text(): string | null;
  /** The shown text's length in the editor's own measure (a line break counts one), or -1. */
  docLength(): number;
  /** Builds (and then removes) a view of `text` as a tab of `path` would get; resolves with the ms until drawn. */
  buildView(path: string, text: string): Promise<number>;
  /** Types one character at the end of the shown text; resolves with the ms until the change was handled and until it was drawn. */
  typeAtEnd(char: string): Promise<{ handledMs: number; drawnMs: number }>;
  /** Puts the cursor at the end of the shown text and waits for the next key pressed in the editor. */
  armKeystroke(): void;
  /** That key's ms from its event to the frame that drew its change. */
  keystroke(): Promise<number>;
}

declare global {
  interface Window {
    __BRIVANE_EDITOR__?: EditorAutomation;
  }
}

export function exposeEditorForAutomation(current: () => EditorView | null, shared: Extension[]): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => {};
  let keystroke: Promise<number> = Promise.reject(new Error("no keystroke was awaited"));
  keystroke.catch(() => {});
  window.__BRIVANE_EDITOR__ = {
    text: () => {
      const view = current();
      return view ? textOf(view.state) : null;
    },
    docLength: () => current()?.state.doc.length ?? -1,
    async buildView(path, text) {
      // As large as the tool's own editor, so that as many lines are drawn.
      const host = document.querySelector("[data-slot=code-editor]")?.getBoundingClientRect();
      const width = host && host.width > 0 ? host.width : 800;
      const height = host && host.height > 0 ? host.height : 600;
      const box = document.createElement("div");
      box.style.cssText = `position:fixed;left:0;top:0;width:${width}px;height:${height}px;z-index:-1`;
      document.body.appendChild(box);
      const started = performance.now();
      const view = new EditorView({ state: fileEditorState(path, text, shared), parent: box });
      await afterNextPaint();
      const ms = performance.now() - started;
      view.destroy();
      box.remove();
      return ms;
    },
    async typeAtEnd(char) {
      const view = current();
      if (!view) throw new Error("no editor is shown");
      const end = view.state.doc.length;
      view.dispatch({ selection: { anchor: end }, scrollIntoView: true });
      await afterNextPaint();
      const started = performance.now();
      view.dispatch(view.state.replaceSelection(char), { userEvent: "input.type" });
      const handledMs = performance.now() - started;
      await afterNextPaint();
      return { handledMs, drawnMs: performance.now() - started };
    },
    armKeystroke() {
      const view = current();
      if (!view) throw new Error("no editor is shown");
      view.dispatch({ selection: { anchor: view.state.doc.length }, scrollIntoView: true });
      view.focus();
      const length = view.state.doc.length;
      keystroke = new Promise((resolve) => {
        view.contentDOM.addEventListener(
          "keydown",
          (e) => {
            // The event's own time: when the key reached the page, before any of its handling.
            const started = e.timeStamp;
            const check = () => {
              if (view.state.doc.length === length) return requestAnimationFrame(check);
              whenFrameDrawn(() => resolve(performance.now() - started));
            };
            requestAnimationFrame(check);
          },
          { capture: true, once: true },
        );
      });
    },
    keystroke: () => keystroke,
  };
  return () => {
    delete window.__BRIVANE_EDITOR__;
  };
}
