// The git tool's rules: which files go in which list, their letters, labels and colours, the
// commit button's text, the branch offered for deletion, and the diff's lines with their numbers.

import type { GitBranch, GitFileStatus, GitSelection, GitStatus } from "./gitTypes";

/** Files with a staged change. */
export function isStaged(file: GitFileStatus): boolean {
  return file.indexStatus !== " " && file.indexStatus !== "?";
}

/** Files with a work-tree change, untracked ones included. */
export function isChanged(file: GitFileStatus): boolean {
  return file.worktreeStatus !== " " || file.indexStatus === "?";
}

export function stagedFiles(status: GitStatus | null): GitFileStatus[] {
  return status ? status.files.filter(isStaged) : [];
}

export function changedFiles(status: GitStatus | null): GitFileStatus[] {
  return status ? status.files.filter(isChanged) : [];
}

/** The code letter of a row: the staged side's code, or the work-tree side's ("?" when untracked). */
export function codeLetter(file: GitFileStatus, staged: boolean): string {
  if (staged) return file.indexStatus;
  return file.indexStatus === "?" ? "?" : file.worktreeStatus;
}

const LABELS: Record<string, string> = {
  A: "added",
  D: "deleted",
  M: "modified",
  R: "renamed",
  C: "copied",
  U: "conflict",
  "?": "untracked",
};

export function letterLabel(letter: string): string {
  return LABELS[letter] ?? "changed";
}

export type LetterTone = "amber" | "rose" | "green";

export function letterTone(letter: string): LetterTone {
  if (letter === "?") return "amber";
  if (letter === "D") return "rose";
  return "green";
}

export function commitButtonText(stagedCount: number): string {
  if (stagedCount === 0) return "Commit staged changes";
  return `Commit ${stagedCount} file${stagedCount > 1 ? "s" : ""}`;
}

export function canCommit(message: string, stagedCount: number, busy: boolean): boolean {
  return !busy && stagedCount > 0 && message.trim() !== "";
}

/** The branch chosen for deletion: the current choice while it is a non-current branch, else the first one. */
export function branchToDelete(current: string, branches: GitBranch[]): string {
  if (branches.some((b) => b.name === current && !b.current)) return current;
  return branches.find((b) => !b.current)?.name ?? "";
}

/** The selection is still a row of its list in the new status. */
export function selectionStillListed(status: GitStatus, selection: GitSelection): boolean {
  const file = status.files.find((f) => f.path === selection.path);
  if (!file) return false;
  return selection.staged ? isStaged(file) : isChanged(file);
}

export function diffPlaceholder(staged: boolean): string {
  return staged ? "No staged diff available." : "No diff available for this file.";
}

/** What the diff viewer shows for a diff text. */
export function shownDiff(text: string, staged: boolean): string {
  return text === "" ? diffPlaceholder(staged) : text;
}

export type DiffLineKind = "hunk" | "meta" | "add" | "del" | "context";

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
  oldNumber: number | null;
  newNumber: number | null;
}

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;
const NO_NEWLINE = "\\ No newline at end of file";

export function parseDiffLines(text: string): DiffLine[] {
  let oldLine: number | null = null;
  let newLine: number | null = null;
  return text.split("\n").map((line): DiffLine => {
    const hunk = HUNK.exec(line);
    if (hunk) {
      oldLine = Number(hunk[1]);
      newLine = Number(hunk[2]);
      return { kind: "hunk", text: line, oldNumber: null, newNumber: null };
    }
    if (line.startsWith("diff ") || line.startsWith("index ") || line.startsWith("---") || line.startsWith("+++")) {
      return { kind: "meta", text: line, oldNumber: null, newNumber: null };
    }
    if (line.startsWith("+")) {
      const n = newLine;
      if (newLine !== null) newLine += 1;
      return { kind: "add", text: line, oldNumber: null, newNumber: n };
    }
    if (line.startsWith("-")) {
      const n = oldLine;
      if (oldLine !== null) oldLine += 1;
      return { kind: "del", text: line, oldNumber: n, newNumber: null };
    }
    const result: DiffLine = { kind: "context", text: line, oldNumber: oldLine, newNumber: newLine };
    if (line !== NO_NEWLINE) {
      if (oldLine !== null) oldLine += 1;
      if (newLine !== null) newLine += 1;
    }
    return result;
  });
}
