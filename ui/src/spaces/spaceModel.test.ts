import { describe, expect, it } from "vitest";
import { listTerminalIds, type Pane } from "../panes/paneTree";
import { applySpacePatch, buildGridLayout, newSpaceRecord, pairStartupCommands, parseStoredSpaces, spaceColor, spaceInitial, type Space } from "./spaceModel";

function shape(p: Pane): unknown {
  return p.type === "terminal" ? "T" : { d: p.direction, r: p.ratio, a: shape(p.first), b: shape(p.second) };
}

describe("buildGridLayout", () => {
  it.each([
    [{ rows: 1, cols: 1 }, "T"],
    [{ rows: 1, cols: 2 }, { d: "h", r: 0.5, a: "T", b: "T" }],
    [{ rows: 2, cols: 1 }, { d: "v", r: 0.5, a: "T", b: "T" }],
    [{ rows: 2, cols: 2 }, { d: "v", r: 0.5, a: { d: "h", r: 0.5, a: "T", b: "T" }, b: { d: "h", r: 0.5, a: "T", b: "T" } }],
    [{ rows: 1, cols: 3 }, { d: "h", r: 0.3333333333333333, a: "T", b: { d: "h", r: 0.5, a: "T", b: "T" } }],
    [
      { rows: 0, cols: 7.6 },
      { d: "h", r: 0.2, a: "T", b: { d: "h", r: 0.25, a: "T", b: { d: "h", r: 1 / 3, a: "T", b: { d: "h", r: 0.5, a: "T", b: "T" } } } },
    ],
    [{ rows: Number.NaN, cols: Number.POSITIVE_INFINITY }, "T"],
  ])("%j", (grid, expected) => {
    expect(shape(buildGridLayout(grid))).toEqual(expected);
  });

  it("makes a fresh id for every node, leaves in row order", () => {
    const layout = buildGridLayout({ rows: 5, cols: 5 });
    const ids = listTerminalIds(layout);
    expect(ids).toHaveLength(25);
    expect(new Set(ids).size).toBe(25);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe("pairStartupCommands", () => {
  const layout = buildGridLayout({ rows: 2, cols: 2 });
  const [a, , , d] = listTerminalIds(layout);
  it.each([
    [undefined, null],
    [["", "  ", ""], null],
    [["codex", "", "", "gemini"], { [a]: "codex", [d]: "gemini" }],
  ])("%j", (commands, expected) => {
    const got = pairStartupCommands(layout, commands);
    if (expected === null) return expect(got).toBeNull();
    expect(Object.fromEntries(Object.entries(got!).filter(([, c]) => c !== ""))).toEqual(expected);
  });
  it("ignores commands beyond the panes and pads a short list", () => {
    const one = buildGridLayout({ rows: 1, cols: 1 });
    expect(Object.values(pairStartupCommands(one, ["pi", "codex"])!)).toEqual(["pi"]);
    expect(Object.values(pairStartupCommands(layout, ["pi"])!)).toEqual(["pi", "", "", ""]);
  });
});

describe("space records", () => {
  const base: Space = { id: "s1", name: "Web", hue: 145, pinned: false, workdir: "/w", defaultUrl: "http://x", iconDataUrl: "data:a" };

  it("new record: trimmed name, pinned, keys in table order, absent options left out", () => {
    const s = newSpaceRecord("id1", { name: "  Api ", hue: 220, terminalGrid: { rows: 1, cols: 1 }, workdir: "/p" });
    expect(JSON.stringify(s)).toBe('{"id":"id1","name":"Api","hue":220,"pinned":true,"workdir":"/p"}');
  });

  it.each([
    ["blank name drops the whole patch", { name: "  ", hue: 0 }, base],
    ["name trimmed, hue set", { name: " New ", hue: 0 }, { ...base, name: "New", hue: 0 }],
    ["empty folder and URL removed", { workdir: "", defaultUrl: "" }, { id: "s1", name: "Web", hue: 145, pinned: false, iconDataUrl: "data:a" }],
    ["folder kept with its blanks", { workdir: "  /a b " }, { ...base, workdir: "  /a b " }],
    ["null icon removed", { iconDataUrl: null }, { id: "s1", name: "Web", hue: 145, pinned: false, workdir: "/w", defaultUrl: "http://x" }],
  ])("patch: %s", (_, patch, expected) => {
    expect(applySpacePatch(base, patch)).toEqual(expected);
  });

  it.each([
    [null, [], true],
    [[], [], true],
    [{ not: "a list" }, [], false],
    ["text", [], false],
    [[{ id: "a", name: "A", hue: 1, pinned: true, workdir: null }], [{ id: "a", name: "A", hue: 1, pinned: true }], true],
    [[{ id: "a", name: "A", hue: 1, pinned: true }, 7], [{ id: "a", name: "A", hue: 1, pinned: true }], false],
  ])("stored %j", (value, spaces, intact) => {
    expect(parseStoredSpaces(value)).toEqual({ spaces, intact });
  });

  it("colour and initial", () => {
    expect(spaceColor(145)).toBe("oklch(0.55 0.18 145)");
    expect(spaceInitial("web")).toBe("W");
    expect(spaceInitial("émile")).toBe("É");
    expect(spaceInitial("")).toBe("");
  });
});
