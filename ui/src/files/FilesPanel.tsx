// The files panel beside the panes: a tree of the space's folder that hands paths to the agents in
// the terminals. A click on a file types its tag into the active terminal; dragging a file or a
// folder onto a pane types the tag there.

import { CheckIcon, CopyIcon, FolderIcon } from "lucide-react";
import { useCallback, useEffect, useState, type MouseEvent as ReactMouseEvent } from "react";
import { mergeClassNames } from "../kit";
import { addWindowListener } from "../panes/domListeners";
import { pathRelativeToRoot } from "../panes/droppedText";
import { followPressForTextDrag } from "../panes/textDrag";
import { terminalSafeText } from "../workspace-view/mentionText";
import type { FilesPanelProps } from "../workspace-view/filesPanelSlot";
import { errorText, readDir, type FileEntry } from "./fileCommands";
import { fileTag } from "./fileTag";
import { lastPathPart, visibleRows } from "./fileTree";
import { oneLine, TreeRowIcons, useFolderTree } from "./useFolderTree";
import { WindowedRows } from "./WindowedRows";

/** How long a clicked file shows its check mark. */
export const CLICK_MARK_MS = 1200;
const ROW_HEIGHT = 24;


export function FilesPanel({ rootPath, onFileSelect }: FilesPanelProps) {
  const [entries, setEntries] = useState<FileEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { folders, setFolders, toggleFolder } = useFolderTree();
  const [clicked, setClicked] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setEntries(null);
    setError(null);
    setFolders(new Map());
    readDir(rootPath).then(
      (list) => live && setEntries(list),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [rootPath]);

  // The check mark of the last clicked file fades after a while.
  useEffect(() => {
    if (clicked === null) return;
    const timer = setTimeout(() => setClicked(null), CLICK_MARK_MS);
    return () => clearTimeout(timer);
  }, [clicked]);

  // A drag of a row: past the threshold it becomes a text drag of the row's tag; the click that
  // follows its release is swallowed so that it neither toggles a folder nor inserts the tag again.
  const startPress = useCallback(
    (e: ReactMouseEvent, entry: FileEntry) => {
      if (e.button !== 0) return;
      followPressForTextDrag(
        e.clientX,
        e.clientY,
        () => terminalSafeText(fileTag(rootPath, entry.path, entry.is_dir)),
        (dragged) => {
          if (!dragged) return;
          const offClick = addWindowListener(
            "click",
            (c) => {
              c.stopPropagation();
              c.preventDefault();
              offClick();
            },
            { capture: true },
          );
          setTimeout(offClick, 0);
        },
      );
    },
    [rootPath],
  );

  const rows = entries ? visibleRows(entries, folders) : [];

  const renderRow = (i: number) => {
    const row = rows[i];
    if (row.kind === "empty")
      return (
        <div key={row.key} className="flex items-center text-xs italic text-muted-foreground" style={{ height: ROW_HEIGHT, paddingLeft: 6 + 14 * row.depth + 18 }}>
          empty
        </div>
      );
    const { entry, depth, folder } = row;
    const marked = !entry.is_dir && clicked === entry.path;
    return (
      <div
        key={entry.path}
        role="treeitem"
        aria-expanded={entry.is_dir ? !!folder?.open : undefined}
        data-path={entry.path}
        title={entry.name}
        className={mergeClassNames(
          "group flex cursor-pointer select-none items-center gap-1 pr-2 text-xs hover:bg-accent",
          marked ? "text-[#22c55e]" : "text-foreground",
        )}
        style={{ height: ROW_HEIGHT, paddingLeft: 6 + 14 * depth }}
        onMouseDown={(e) => startPress(e, entry)}
        onClick={() => {
          if (entry.is_dir) return void toggleFolder(entry.path);
          onFileSelect(pathRelativeToRoot(rootPath, entry.path));
          setClicked(entry.path);
        }}
      >
        <TreeRowIcons entry={entry} folder={folder} />
        <span className="min-w-0 flex-1 truncate whitespace-pre">{oneLine(entry.name)}</span>
        {!entry.is_dir &&
          (marked ? (
            <CheckIcon className="size-3 shrink-0" />
          ) : (
            <CopyIcon className="size-3 shrink-0 opacity-0 group-hover:opacity-40" />
          ))}
      </div>
    );
  };

  return (
    <div data-slot="files-tree" className="flex h-full min-h-0 flex-col">
      <div className="flex h-8 shrink-0 items-center gap-1.5 border-b border-sidebar-border px-2 text-xs font-medium">
        <FolderIcon className="size-3.5 text-muted-foreground" />
        <span className="truncate" title={rootPath}>
          {lastPathPart(rootPath)}
        </span>
      </div>
      {error !== null ? (
        <div className="p-2 text-xs break-words text-destructive">{error}</div>
      ) : entries === null ? (
        <div className="p-2 text-xs text-muted-foreground">Loading…</div>
      ) : (
        <WindowedRows className="min-h-0 flex-1 py-1" count={rows.length} rowHeight={ROW_HEIGHT} renderRow={renderRow} />
      )}
      <div className="shrink-0 border-t border-sidebar-border px-2 py-1.5 text-[10px] leading-tight text-muted-foreground">
        Click — insert <span className="font-mono">@path</span> · Drag — drop tag into terminal
      </div>
    </div>
  );
}
