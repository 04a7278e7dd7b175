import { describe, expect, it } from "vitest";
import {
  branchToDelete,
  canCommit,
  changedFiles,
  codeLetter,
  commitButtonText,
  letterLabel,
  letterTone,
  parseDiffLines,
  selectionStillListed,
  shownDiff,
  stagedFiles,
} from "./gitRules";
import type { GitStatus } from "./gitTypes";

const f = (path: string, x: string, y: string) => ({ path, originalPath: null, indexStatus: x, worktreeStatus: y });
const status = (files = [f("both.txt", "M", "M"), f("staged.txt", "A", " "), f("work.txt", " ", "D"), f("new.txt", "?", "?"), f("renamed.txt", "R", " ")]): GitStatus => ({
  isRepository: true,
  branch: "main",
  upstream: null,
  ahead: 0,
  behind: 0,
  files,
});

describe("lists, letters and labels", () => {
  it("puts each file in its lists with the letter of that side", () => {
    const s = status();
    expect(stagedFiles(s).map((x) => [x.path, codeLetter(x, true)])).toEqual([
      ["both.txt", "M"],
      ["staged.txt", "A"],
      ["renamed.txt", "R"],
    ]);
    expect(changedFiles(s).map((x) => [x.path, codeLetter(x, false)])).toEqual([
      ["both.txt", "M"],
      ["work.txt", "D"],
      ["new.txt", "?"],
    ]);
    expect(stagedFiles(null)).toEqual([]);
  });

  it.each([
    ["A", "added", "green"],
    ["D", "deleted", "rose"],
    ["M", "modified", "green"],
    ["R", "renamed", "green"],
    ["C", "copied", "green"],
    ["U", "conflict", "green"],
    ["?", "untracked", "amber"],
    ["T", "changed", "green"],
  ])("letter %s reads %s in %s", (letter, label, tone) => {
    expect(letterLabel(letter)).toBe(label);
    expect(letterTone(letter)).toBe(tone);
  });

  it("keeps a selection only while its file is still in its list", () => {
    const s = status();
    expect(selectionStillListed(s, { path: "both.txt", staged: true })).toBe(true);
    expect(selectionStillListed(s, { path: "work.txt", staged: true })).toBe(false);
    expect(selectionStillListed(s, { path: "new.txt", staged: false })).toBe(true);
    expect(selectionStillListed(s, { path: "gone.txt", staged: false })).toBe(false);
  });

  it("shows the side's placeholder for an empty diff", () => {
    expect(shownDiff("", true)).toBe("No staged diff available.");
    expect(shownDiff("", false)).toBe("No diff available for this file.");
    expect(shownDiff("diff --git", false)).toBe("diff --git");
  });
});

describe("commit and branch controls", () => {
  it.each([
    [0, "Commit staged changes"],
    [1, "Commit 1 file"],
    [2, "Commit 2 files"],
  ])("with %i staged the button reads %s", (n, text) => expect(commitButtonText(n)).toBe(text));

  it("commits only with a message, a staged file and nothing running", () => {
    expect(canCommit("fix", 1, false)).toBe(true);
    expect(canCommit("   \n", 1, false)).toBe(false);
    expect(canCommit("fix", 0, false)).toBe(false);
    expect(canCommit("fix", 1, true)).toBe(false);
  });

  it("offers a non-current branch for deletion, keeping a still valid choice", () => {
    const branches = [
      { name: "a", current: false },
      { name: "main", current: true },
      { name: "z", current: false },
    ];
    expect(branchToDelete("z", branches)).toBe("z");
    expect(branchToDelete("main", branches)).toBe("a");
    expect(branchToDelete("gone", branches)).toBe("a");
    expect(branchToDelete("x", [{ name: "main", current: true }])).toBe("");
  });
});

describe("parseDiffLines", () => {
  it("numbers the lines of each hunk", () => {
    const text = [
      "diff --git a/f b/f",
      "index 1..2 100644",
      "--- a/f",
      "+++ b/f",
      "@@ -3,4 +3,5 @@ fn x",
      " keep",
      "-gone",
      "+new",
      "+more",
      "---dashes removed",
      " end",
      "\\ No newline at end of file",
      "@@ -20 +21 @@",
      " tail",
    ].join("\n");
    expect(parseDiffLines(text).map((l) => [l.kind, l.oldNumber, l.newNumber])).toEqual([
      ["meta", null, null],
      ["meta", null, null],
      ["meta", null, null],
      ["meta", null, null],
      ["hunk", null, null],
      ["context", 3, 3],
      ["del", 4, null],
      ["add", null, 4],
      ["add", null, 5],
      ["meta", null, null], // a removed line starting with two dashes reads as metadata
      ["context", 5, 6],
      ["context", 6, 7], // gets both numbers, moves neither
      ["hunk", null, null],
      ["context", 20, 21],
    ]);
  });

  it("leaves lines before the first hunk unnumbered and keeps text as it is", () => {
    const lines = parseDiffLines("+x\n-y\n z\n@@ -1,2 +1 @@ \n");
    expect(lines.map((l) => [l.kind, l.oldNumber, l.newNumber, l.text])).toEqual([
      ["add", null, null, "+x"],
      ["del", null, null, "-y"],
      ["context", null, null, " z"],
      ["hunk", null, null, "@@ -1,2 +1 @@ "],
      ["context", 1, 1, ""],
    ]);
    expect(parseDiffLines("@@ -x +1 @@")[0].kind).toBe("context");
  });
});
