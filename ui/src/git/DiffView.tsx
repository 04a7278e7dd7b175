// The diff viewer: one row per line, old and new line numbers, the line as it stands; only the
// rows in view are drawn.

import { useMemo } from "react";
import { mergeClassNames } from "../kit";
import { parseDiffLines, type DiffLine } from "./gitRules";
import { VirtualRows } from "./VirtualRows";

export const DIFF_ROW_HEIGHT = 20;

const KIND_CLASSES: Record<DiffLine["kind"], string> = {
  add: "bg-brand/10 shadow-[inset_3px_0_0_var(--brand)]",
  del: "bg-rose-500/10",
  hunk: "border-y border-brand/20 bg-brand/5 text-sky-300",
  meta: "text-muted-foreground",
  context: "",
};

function LineNumber({ n }: { n: number | null }) {
  return <span className="w-[3.25rem] shrink-0 pr-2 text-right text-muted-foreground/70 select-none">{n ?? ""}</span>;
}

export function DiffView({ text }: { text: string }) {
  const lines = useMemo(() => parseDiffLines(text), [text]);
  const widest = useMemo(() => lines.reduce((w, l) => Math.max(w, l.text.length), 0), [lines]);
  return (
    <VirtualRows
      data-slot="git-diff"
      className="flex-1 font-mono text-xs"
      rows={lines}
      rowHeight={DIFF_ROW_HEIGHT}
      contentMinWidth={`calc(6.5rem + ${widest + 2}ch)`}
      rowKey={(_, i) => String(i)}
      renderRow={(line) => (
        <div data-slot="git-diff-line" data-kind={line.kind} className={mergeClassNames("flex h-full items-center whitespace-pre", KIND_CLASSES[line.kind])}>
          <LineNumber n={line.oldNumber} />
          <LineNumber n={line.newNumber} />
          <span className="pl-2">{line.text === "" ? " " : line.text}</span>
        </div>
      )}
    />
  );
}
