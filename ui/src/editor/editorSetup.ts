// The editor view's features, composed here rather than taken as a preset: the preset brings a
// crosshair cursor, the default highlight style and lint keys that this editor leaves out.

import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { cpp } from "@codemirror/lang-cpp";
import { css } from "@codemirror/lang-css";
import { html } from "@codemirror/lang-html";
import { java } from "@codemirror/lang-java";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { markdown } from "@codemirror/lang-markdown";
import { python } from "@codemirror/lang-python";
import { rust } from "@codemirror/lang-rust";
import { sql } from "@codemirror/lang-sql";
import { xml } from "@codemirror/lang-xml";
import { yaml } from "@codemirror/lang-yaml";
import { bracketMatching, foldGutter, foldKeymap, indentOnInput, indentUnit, type LanguageSupport } from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { EditorState, Prec, type Extension } from "@codemirror/state";
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
  type ViewUpdate,
} from "@codemirror/view";
import { languageModeFor, type LanguageMode } from "./languages";
import { lineSeparatorOf } from "./lineSeparator";
import { NEAR_VIEW_MIN_LENGTH, parsedNearView } from "./nearViewParsing";
import { bvforge } from "./theme";

function languageSupport(mode: LanguageMode): LanguageSupport {
  switch (mode) {
    case "typescript":
      return javascript({ typescript: true });
    case "tsx":
      return javascript({ typescript: true, jsx: true });
    case "javascript":
      return javascript();
    case "jsx":
      return javascript({ jsx: true });
    case "python":
      return python();
    case "rust":
      return rust();
    case "html":
      return html();
    case "css":
      return css();
    case "json":
      return json();
    case "markdown":
      return markdown();
    case "cpp":
      return cpp();
    case "java":
      return java();
    case "sql":
      return sql();
    case "xml":
      return xml();
    case "yaml":
      return yaml();
  }
}

export interface EditorHooks {
  /** Mod-s. */
  save: () => void;
  /** Every update of the view (text, selection). */
  update: (update: ViewUpdate) => void;
}

/** The features every tab's editor state shares; built once per set of hooks. */
export function sharedExtensions(hooks: EditorHooks): Extension[] {
  return [
    Prec.highest(keymap.of([{ key: "Mod-s", preventDefault: true, run: () => (hooks.save(), true) }])),
    lineNumbers(),
    foldGutter(),
    highlightSpecialChars(),
    history(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    autocompletion(),
    rectangularSelection(),
    highlightActiveLine(),
    highlightActiveLineGutter(),
    highlightSelectionMatches(),
    EditorState.tabSize.of(2),
    indentUnit.of("  "),
    keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...foldKeymap, ...completionKeymap]),
    bvforge,
    // Pasted lines join with the file's own separator, whatever the clipboard used.
    EditorView.clipboardInputFilter.of((text, state) => text.replace(/\r\n?|\n/g, state.lineBreak)),
    EditorView.updateListener.of((u) => hooks.update(u)),
  ];
}

/**
 * A tab's editor state for a file's text: its language, and the line separator the file uses, so
 * that the text comes back out exactly as it went in (CRLF stays CRLF, a byte-order mark stays).
 * A large text is parsed from near its view.
 */
export function fileEditorState(path: string, text: string, shared: Extension[]): EditorState {
  const mode = languageModeFor(path);
  const support = mode ? languageSupport(mode) : null;
  return EditorState.create({
    doc: text,
    extensions: [
      shared,
      EditorState.lineSeparator.of(lineSeparatorOf(text)),
      support && text.length >= NEAR_VIEW_MIN_LENGTH ? parsedNearView(support) : (support ?? []),
    ],
  });
}

/** The state's whole text with its own line separator. */
export const textOf = (state: EditorState) => state.sliceDoc();
