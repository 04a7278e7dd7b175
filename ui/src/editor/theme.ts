// "bvforge": the editor's one dark theme and its highlight style, built once for every view.

import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";

const background = "#0d0d0f";
const text = "#ededef";
const caret = "#22c55e";
const selection = "#1f3326";
const muted = "#5e5e63";

const bvforgeTheme = EditorView.theme(
  {
    "&": { backgroundColor: background, color: text, fontSize: "13px", height: "100%" },
    ".cm-scroller": { fontFamily: '"Cascadia Code", "Fira Code", "Consolas", monospace' },
    ".cm-content": { caretColor: caret },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: caret },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection":
      { backgroundColor: selection },
    ".cm-selectionMatch": { backgroundColor: selection },
    ".cm-activeLine": { backgroundColor: "#141416" },
    ".cm-gutters": { backgroundColor: background, color: muted, border: "none" },
    ".cm-activeLineGutter": { backgroundColor: "#141416", color: "#8b8b91" },
    // Lint marks are never shown.
    ".cm-lintRange, .cm-lintRange-error, .cm-lintRange-warning, .cm-lintRange-info": { backgroundImage: "none" },
  },
  { dark: true },
);

const bvforgeHighlight = HighlightStyle.define([
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: muted, fontStyle: "italic" },
  {
    tag: [t.keyword, t.controlKeyword, t.operatorKeyword, t.moduleKeyword, t.definitionKeyword],
    color: "#4ade80",
  },
  { tag: [t.string, t.special(t.string), t.attributeValue, t.url], color: "#22c55e" },
  { tag: t.link, color: "#22c55e", textDecoration: "underline" },
  { tag: t.regexp, color: "#5eead4" },
  { tag: [t.number, t.bool, t.null], color: "#a78bfa" },
  { tag: [t.variableName, t.local(t.variableName), t.definition(t.variableName)], color: text },
  {
    tag: [t.function(t.variableName), t.function(t.definition(t.variableName)), t.function(t.propertyName), t.attributeName],
    color: "#86efac",
  },
  { tag: [t.special(t.variableName), t.propertyName, t.definition(t.propertyName)], color: "#d4d4d8" },
  { tag: [t.typeName, t.className, t.namespace], color: "#bbf7d0" },
  { tag: t.tagName, color: "#4ade80" },
  { tag: t.heading, color: "#4ade80", fontWeight: "bold" },
  {
    tag: [t.operator, t.punctuation, t.bracket, t.angleBracket, t.squareBracket, t.paren, t.brace, t.separator],
    color: "#8b8b91",
  },
  { tag: t.meta, color: muted },
  { tag: t.invalid, color: "#ef4444" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strong, fontWeight: "bold" },
]);

export const bvforge = [bvforgeTheme, syntaxHighlighting(bvforgeHighlight)];
