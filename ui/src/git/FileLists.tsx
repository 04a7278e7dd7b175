// The two lists of the git tool, "Staged changes" and "Changes", drawn as one scrolling list of
// which only the rows in view exist.

import { useMemo } from "react";
import { mergeClassNames } from "../kit";
import { changedFiles, codeLetter, letterLabel, letterTone, stagedFiles, type LetterTone } from "./gitRules";
import type { GitFileStatus, GitSelection, GitStatus } from "./gitTypes";
import { VirtualRows } from "./VirtualRows";

type Row =
  | { kind: "section"; title: string; count: number; staged: boolean }
  | { kind: "file"; file: GitFileStatus; staged: boolean }
  | { kind: "clean" };

const TONES: Record<LetterTone, string> = {
  amber: "text-amber-400",
  rose: "text-rose-400",
  green: "text-green-400",
};

export const FILE_ROW_HEIGHT = 36;

export function fileListRows(status: GitStatus | null): Row[] {
  const staged = stagedFiles(status);
  const changed = changedFiles(status);
  const rows: Row[] = [{ kind: "section", title: "Staged changes", count: staged.length, staged: true }];
  for (const file of staged) rows.push({ kind: "file", file, staged: true });
  rows.push({ kind: "section", title: "Changes", count: changed.length, staged: false });
  for (const file of changed) rows.push({ kind: "file", file, staged: false });
  if (status && status.files.length === 0) rows.push({ kind: "clean" });
  return rows;
}

export interface FileListsProps {
  status: GitStatus | null;
  selection: GitSelection | null;
  busy: boolean;
  onSelect: (file: GitFileStatus, staged: boolean) => void;
  onStageToggle: (file: GitFileStatus, staged: boolean) => void;
}

export function FileLists({ status, selection, busy, onSelect, onStageToggle }: FileListsProps) {
  const rows = useMemo(() => fileListRows(status), [status]);
  return (
    <VirtualRows
      data-slot="git-file-lists"
      className="flex-1"
      rows={rows}
      rowHeight={FILE_ROW_HEIGHT}
      rowKey={(row, i) => (row.kind === "file" ? `${row.staged ? "s" : "w"}:${row.file.path}` : `${row.kind}:${i}`)}
      renderRow={(row) => {
        if (row.kind === "clean") return <div className="px-3 py-2 text-xs text-muted-foreground">Working tree clean.</div>;
        if (row.kind === "section")
          return (
            <div className="flex h-full items-end justify-between px-3 pb-1 text-[11px] font-semibold tracking-wide text-muted-foreground uppercase">
              <span>{row.title}</span>
              <span className={mergeClassNames("rounded px-1.5", row.staged && row.count > 0 ? "bg-brand/20 text-brand" : "bg-muted")}>{row.count}</span>
            </div>
          );
        const letter = codeLetter(row.file, row.staged);
        const selected = selection?.path === row.file.path && selection.staged === row.staged;
        return (
          <div
            role="button"
            tabIndex={0}
            data-slot="git-file-row"
            data-path={row.file.path}
            data-staged={row.staged}
            onClick={() => onSelect(row.file, row.staged)}
            onKeyDown={(e) => {
              if (e.key === "Enter") onSelect(row.file, row.staged);
            }}
            className={mergeClassNames(
              "group flex h-full cursor-pointer items-center gap-2 px-3 hover:bg-accent",
              selected && "bg-accent",
            )}
          >
            <span className={mergeClassNames("w-3 shrink-0 text-center font-mono text-xs font-bold", TONES[letterTone(letter)])}>{letter}</span>
            <span className="flex min-w-0 flex-1 flex-col leading-tight">
              <span className="truncate text-xs text-foreground">{row.file.path}</span>
              <span className="text-[10px] text-muted-foreground">{letterLabel(letter)}</span>
            </span>
            <button
              type="button"
              disabled={busy}
              onClick={(e) => {
                e.stopPropagation();
                onStageToggle(row.file, row.staged);
              }}
              className="hidden shrink-0 rounded border border-border px-1.5 py-0.5 text-[10px] text-foreground group-hover:block hover:bg-background disabled:opacity-50"
            >
              {row.staged ? "Unstage" : "Stage"}
            </button>
          </div>
        );
      }}
    />
  );
}
