import { javascript } from "@codemirror/lang-javascript";
import { ensureSyntaxTree, Language, syntaxTree } from "@codemirror/language";
import { EditorState, type StateField } from "@codemirror/state";
import type { Tree } from "@lezer/common";
import { describe, expect, it } from "vitest";
import { fileEditorState, sharedExtensions } from "./editorSetup";
import { NEAR_VIEW_MIN_LENGTH } from "./nearViewParsing";

// The view tells the parse what it shows; without a view the test sets it as the view would.
type Context = { updateViewport(v: { from: number; to: number }): boolean };
const languageState = (Language as unknown as { state: StateField<{ context: Context }> }).state;
const showRange = (state: EditorState, from: number, to: number) => state.field(languageState).context.updateViewport({ from, to });

const unit = "export function add(a: number, b: number): number {\n  /* sum, `x` */\n  return `${a}` + b;\n}\n\n";
const big = unit.repeat(Math.ceil((NEAR_VIEW_MIN_LENGTH + 200_000) / unit.length));

/** The names of the nodes enclosing each position of `from..to`, for comparing two trees. */
function shape(tree: Tree, from: number, to: number): string[] {
  const out: string[] = [];
  for (let pos = from; pos < to; pos += 7) {
    const names: string[] = [];
    // Without the top nodes: a parse from near the view has its own below the whole text's.
    for (let n: { name: string; from: number; parent: unknown } | null = tree.resolveInner(pos, 1); n; n = n.parent as typeof n)
      if (n.name !== "Script") names.push(`${n.name}@${n.from}`);
    out.push(names.join(" < "));
  }
  return out;
}

describe("parsing a large text near its view", () => {
  const shared = sharedExtensions({ save: () => {}, update: () => {} });

  it("types at the end of a large text with the same tree there as a whole parse, and parses the top once it is shown", () => {
    let state = fileEditorState("big.ts", big, shared);
    showRange(state, big.length - 3000, big.length);
    // Each keystroke parses for a moment: type until the parse has reached the end.
    let typed = "";
    do {
      const end = state.doc.length;
      state = state.update({ changes: { from: end, insert: ";" }, selection: { anchor: end + 1 }, userEvent: "input.type" }).state;
      typed += ";";
    } while (syntaxTree(state).length < state.doc.length && typed.length < 100);
    const end = state.doc.length;
    const whole = ensureSyntaxTree(EditorState.create({ doc: state.doc, extensions: javascript({ typescript: true }) }), end, 60_000)!;
    const near = syntaxTree(state);
    expect(near.length).toBe(end);
    expect(shape(near, end - 3000, end)).toEqual(shape(whole, end - 3000, end));
    expect(shape(near, end - 3000, end).join()).toContain("ReturnStatement");
    // Far above the view nothing was parsed; shown, it is.
    expect(syntaxTree(state).resolveInner(100, 1).name).toBe("Script");
    expect(shape(ensureSyntaxTree(state, 3000, 60_000)!, 0, 3000)).toEqual(shape(whole, 0, 3000));
    expect(state.sliceDoc()).toBe(big + typed);
  });

  it("parses a text below the size from its top", () => {
    const small = unit.repeat(40);
    let state = fileEditorState("small.ts", small, shared);
    showRange(state, small.length - 500, small.length);
    state = state.update({ changes: { from: small.length, insert: "x" } }).state;
    expect(ensureSyntaxTree(state, 300, 60_000)!.resolveInner(30, 1).name).not.toBe("Script");
  });
});
