import { EditorState } from "@codemirror/state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchHit } from "../files/fileCommands";
import { fileEditorState, sharedExtensions, textOf } from "./editorSetup";
import { createFileSearch, SEARCH_WAIT_MS, type SearchView } from "./fileSearch";
import { languageModeFor, languageNameFor } from "./languages";
import { lineSeparatorOf } from "./lineSeparator";
import { withoutTab, withTab, withTabChange } from "./tabs";

describe("language tables", () => {
  it.each([
    ["/p/a.ts", "typescript", "TypeScript"],
    ["a.MTS", "typescript", "TypeScript"],
    ["App.tsx", "tsx", "TSX"],
    ["x.cjs", "javascript", "JavaScript"],
    ["x.jsx", "jsx", "JSX"],
    ["MAIN.PY", "python", "Python"],
    ["lib.rs", "rust", "Rust"],
    ["i.htm", "html", "HTML"],
    ["s.scss", "css", "SCSS"],
    ["s.less", "css", "Less"],
    ["c.jsonc", "json", "JSON"],
    ["r.mdx", "markdown", "MDX"],
    ["a.h", "cpp", "C/C++"],
    ["a.c", "cpp", "C"],
    ["a.hpp", "cpp", "C++"],
    ["A.java", "java", "Java"],
    ["q.sql", "sql", "SQL"],
    ["i.svg", "xml", "SVG"],
    ["c.yml", "yaml", "YAML"],
    ["main.go", null, "Go"],
    ["build.sh", null, "Shell"],
    [".env", null, "ENV"],
    ["/src/Dockerfile", null, "Dockerfile"],
    ["DOCKERFILE", null, "Dockerfile"],
    ["Makefile", null, "Plain Text"],
    ["archive.tar.gz", null, "Plain Text"],
    ["/dir.ts/readme", null, "Plain Text"],
    ["constructor", null, "Plain Text"],
  ])("%s: mode %s, name %s", (path, mode, name) => {
    expect(languageModeFor(path)).toBe(mode);
    expect(languageNameFor(path)).toBe(name);
  });
});

describe("text round trip through the editor", () => {
  const shared = sharedExtensions({ save: () => {}, update: () => {} });
  it.each([
    ["LF", "a\nb\n", "\n"],
    ["CRLF", "a\r\nb\r\n", "\r\n"],
    ["CRLF with a BOM", "\ufeffa\r\nb\r\nc", "\r\n"],
    ["mixed, CRLF most", "a\r\nb\r\nc\nd\r\n", "\r\n"],
    ["a lone CR in LF text", "a\rb\nc\n", "\n"],
    ["old Mac", "a\rb\rc", "\r"],
    ["empty", "", "\n"],
  ])("%s comes back unchanged", (_, text, separator) => {
    expect(lineSeparatorOf(text)).toBe(separator);
    const state = fileEditorState("f.ts", text, shared);
    expect(textOf(state)).toBe(text);
    // One character changed changes that character only; a typed line break uses the file's own.
    const at = text.indexOf("a");
    if (at !== -1) {
      const edited = state.update({ changes: { from: at, to: at + 1, insert: "Z" } }).state;
      expect(textOf(edited)).toBe(text.slice(0, at) + "Z" + text.slice(at + 1));
    }
    expect(textOf(state.update({ changes: { from: 0, insert: state.lineBreak } }).state)).toBe(separator + text);
  });

  it("marks a tab modified only while its text differs from the saved text", () => {
    const saved = fileEditorState("f.ts", "x\r\ny", shared);
    const typed = saved.update({ changes: { from: 1, insert: "!" } }).state;
    expect(typed.doc.eq(saved.doc)).toBe(false);
    const undone = typed.update({ changes: { from: 1, to: 2 } }).state;
    expect(undone.doc.eq(saved.doc)).toBe(true);
    expect(EditorState.create({ doc: "x\ny" }).doc.eq(saved.doc)).toBe(true);
  });
});

describe("tabs", () => {
  it("opens once, closes to the last tab left, and keeps the mark per tab", () => {
    let tabs = withTab([], "/a", "A");
    tabs = withTab(tabs, "/b", "B");
    tabs = withTab(tabs, "/c", "C");
    expect(withTab(tabs, "/b", "other")).toBe(tabs);
    tabs = withTabChange(tabs, "/b", { modified: true });
    expect(tabs.map((t) => t.modified)).toEqual([false, true, false]);
    expect(withTabChange(tabs, "/b", { modified: true })).toBe(tabs);
    expect(withoutTab(tabs, "/a", "/a").activePath).toBe("/c");
    expect(withoutTab(tabs, "/c", "/b").activePath).toBe("/b");
    expect(withoutTab([{ path: "/a", content: "", modified: false }], "/a", "/a")).toEqual({ tabs: [], activePath: null });
  });
});

describe("file search", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const hit = (name: string): SearchHit => ({ name, path: "/r/" + name, rel: name });

  it("waits 160 ms, sends only the latest trimmed text, and shows only its answer", async () => {
    const calls: { query: string; resolve: (h: SearchHit[]) => void }[] = [];
    const run = vi.fn((_root: string, query: string, limit: number) => {
      expect(limit).toBe(200);
      return new Promise<SearchHit[]>((resolve) => calls.push({ query, resolve }));
    });
    const shown: SearchView[] = [];
    const search = createFileSearch(run, (v) => shown.push(v));

    search.update(" ma", "/r");
    expect(shown.at(-1)).toEqual({ results: [], searching: true });
    vi.advanceTimersByTime(SEARCH_WAIT_MS - 1);
    search.update("  main ", "/r");
    vi.advanceTimersByTime(SEARCH_WAIT_MS - 1);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(calls[0].query).toBe("main");

    // A newer text makes the outstanding answer stale.
    search.update("mainx", "/r");
    vi.advanceTimersByTime(SEARCH_WAIT_MS);
    calls[0].resolve([hit("stale.ts")]);
    await vi.runAllTimersAsync();
    expect(shown.some((v) => v.results.some((h) => h.name === "stale.ts"))).toBe(false);
    calls[1].resolve([hit("mainx.ts")]);
    await vi.runAllTimersAsync();
    expect(shown.at(-1)).toEqual({ results: [hit("mainx.ts")], searching: false });

    // Emptying (Escape) clears at once and cancels the wait.
    search.update("again", "/r");
    search.update("  ", "/r");
    expect(shown.at(-1)).toEqual({ results: [], searching: false });
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it("shows a failed search as no results", async () => {
    const shown: SearchView[] = [];
    const search = createFileSearch(() => Promise.reject("boom"), (v) => shown.push(v));
    search.update("a", "/r");
    await vi.runAllTimersAsync();
    expect(shown.at(-1)).toEqual({ results: [], searching: false });
  });
});
