import { describe, expect, it } from "vitest";
import { terminalSafeText } from "../workspace-view/mentionText";
import type { FileEntry } from "./fileCommands";
import { fileTag, movedPastThreshold } from "./fileTag";
import { visibleRows, windowOf, withFolder } from "./fileTree";

describe("file tags", () => {
  it.each([
    ["/work/app", "/work/app/src/main.ts", false, "@src/main.ts"],
    ["/work/app/", "/work/app/src", true, "@src/"],
    ["C:\\work\\app", "C:\\work\\app\\src\\main.ts", false, "@src/main.ts"],
    ["/work/app", "/work/app2/x.ts", false, "@/work/app2/x.ts"],
    ["/work/app", "/elsewhere/lib", true, "@/elsewhere/lib/"],
  ])("root %s, path %s (folder %s) gives %s", (root, path, isDir, tag) => {
    expect(fileTag(root, path, isDir)).toBe(tag);
  });

  it("blanks a line feed in a name so that no drop submits a command", () => {
    expect(terminalSafeText(fileTag("/p", "/p/evil\nrm -rf ~", false))).toBe("@evil rm -rf ~");
  });

  it.each([
    [3, 4, false],
    [5, 0, false],
    [4, 3.1, true],
    [0, -6, true],
  ])("moved by (%d, %d): a drag is %s", (dx, dy, drag) => {
    expect(movedPastThreshold(10, 10, 10 + dx, 10 + dy)).toBe(drag);
  });
});

describe("tree rows", () => {
  const e = (path: string, is_dir = false): FileEntry => ({ name: path.split("/").pop()!, path, is_dir });

  it("lists open folders' children or 'empty' below them, and nothing of closed ones", () => {
    const root = [e("/r/src", true), e("/r/empty", true), e("/r/closed", true), e("/r/a.ts")];
    let folders = withFolder(new Map(), "/r/src", { open: true, children: [e("/r/src/b.ts")] });
    folders = withFolder(folders, "/r/empty", { open: true, children: [] });
    folders = withFolder(folders, "/r/closed", { open: false, children: [e("/r/closed/x")] });
    const rows = visibleRows(root, folders).map((r) => (r.kind === "entry" ? `${r.depth}:${r.entry.name}` : `${r.depth}:empty`));
    expect(rows).toEqual(["0:src", "1:b.ts", "0:empty", "1:empty", "0:closed", "0:a.ts"]);
  });

  it("draws only the rows in sight, with a margin", () => {
    expect(windowOf(0, 220, 22, 20000)).toEqual({ first: 0, last: 18 });
    expect(windowOf(22 * 10000, 220, 22, 20000)).toEqual({ first: 9992, last: 10018 });
    expect(windowOf(0, 220, 22, 3)).toEqual({ first: 0, last: 3 });
  });
});
