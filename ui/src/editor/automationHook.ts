// What the end-to-end tests and the speed benchmark read of the editor when the page is driven by
// WebDriver (navigator.webdriver is true only then). Nothing is exposed in normal use.

import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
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
}

declare global {
  interface Window {
    __BRIVANE_EDITOR__?: EditorAutomation;
  }
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export function exposeEditorForAutomation(current: () => EditorView | null, shared: Extension[]): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => {};
  window.__BRIVANE_EDITOR__ = {
    text: () => {
      const view = current();
      return view ? textOf(view.state) : null;
    },
    docLength: () => current()?.state.doc.length ?? -1,
    async buildView(path, text) {
      const box = document.createElement("div");
      box.style.cssText = "position:fixed;left:0;top:0;width:800px;height:600px;z-index:-1";
      document.body.appendChild(box);
      const started = performance.now();
      const view = new EditorView({ state: fileEditorState(path, text, shared), parent: box });
      await nextFrame();
      await nextFrame();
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
      await nextFrame();
      const started = performance.now();
      view.dispatch(view.state.replaceSelection(char), { userEvent: "input.type" });
      const handledMs = performance.now() - started;
      await nextFrame();
      await nextFrame();
      return { handledMs, drawnMs: performance.now() - started };
    },
  };
  return () => {
    delete window.__BRIVANE_EDITOR__;
  };
}
