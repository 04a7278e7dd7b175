// The editor's tree of the space's folder, with a file-name search that replaces the tree while
// it holds text. The tree reloads on its refresh button and whenever the window gains the focus.

import { FileIcon, FolderIcon, RefreshCwIcon, SearchIcon, XIcon } from "lucide-react";
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { mergeClassNames } from "../kit";
import { addWindowListener } from "../panes/domListeners";
import { readDir, searchFiles, type FileEntry } from "../files/fileCommands";
import { lastPathPart, visibleRows, withFolder } from "../files/fileTree";
import { oneLine, TreeRowIcons, useFolderTree } from "../files/useFolderTree";
import { WindowedRows } from "../files/WindowedRows";
import { createFileSearch, type SearchView } from "./fileSearch";

const ROW_HEIGHT = 22;

export interface EditorFileTreeProps {
  workdir: string;
  activePath: string | null;
  onOpen: (path: string) => void;
}

// Drawn again only when its own props change, not on each keystroke in the editor beside it.
export const EditorFileTree = memo(function EditorFileTree({ workdir, activePath, onOpen }: EditorFileTreeProps) {
  const [entries, setEntries] = useState<FileEntry[]>([]);
  const { folders, setFolders, foldersRef, toggleFolder } = useFolderTree();
  const [refreshCount, setRefreshCount] = useState(0);
  const [query, setQuery] = useState("");
  const [search, setSearch] = useState<SearchView>({ results: [], searching: false });
  const searchInput = useRef<HTMLInputElement>(null);

  const loadRoot = useCallback(() => {
    let live = true;
    readDir(workdir).then(
      (list) => live && setEntries(list),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, [workdir]);

  useEffect(() => {
    setFolders(new Map());
    return loadRoot();
  }, [loadRoot]);

  const refresh = useCallback(() => {
    loadRoot();
    setRefreshCount((n) => n + 1);
  }, [loadRoot]);

  useEffect(() => addWindowListener("focus", refresh), [refresh]);

  // Every open folder reloads its children on a refresh; closed ones keep what they had.
  useEffect(() => {
    if (refreshCount === 0) return;
    for (const [path, state] of foldersRef.current) {
      if (!state.open) continue;
      readDir(path)
        .catch(() => [] as FileEntry[])
        .then((children) => setFolders((f) => withFolder(f, path, { children })));
    }
  }, [refreshCount]);

  const searcher = useRef(createFileSearch(searchFiles, setSearch));
  useEffect(() => searcher.current.update(query, workdir), [query, workdir]);
  useEffect(() => () => searcher.current.dispose(), []);

  const rows = visibleRows(entries, folders);
  const renderRow = (i: number) => {
    const row = rows[i];
    if (row.kind === "empty") return <div key={row.key} style={{ height: ROW_HEIGHT }} />;
    const { entry, depth, folder } = row;
    const active = entry.path === activePath;
    return (
      <div
        key={entry.path}
        role="treeitem"
        aria-expanded={entry.is_dir ? !!folder?.open : undefined}
        aria-selected={active}
        data-path={entry.path}
        title={entry.name}
        className={mergeClassNames(
          "flex cursor-pointer select-none items-center gap-1 pr-2 text-xs hover:bg-accent",
          active ? "bg-[#22c55e]/15 text-[#22c55e]" : "text-foreground",
        )}
        style={{ height: ROW_HEIGHT, paddingLeft: 4 + 12 * depth }}
        onClick={() => (entry.is_dir ? void toggleFolder(entry.path) : onOpen(entry.path))}
      >
        <TreeRowIcons entry={entry} folder={folder} />
        <span className="min-w-0 flex-1 truncate whitespace-pre">{oneLine(entry.name)}</span>
      </div>
    );
  };

  const searchBody = () => {
    if (search.searching) return <div className="p-2 text-xs text-muted-foreground">Searching…</div>;
    if (search.results.length === 0) return <div className="p-2 text-xs text-muted-foreground">No matching files</div>;
    return (
      <div className="min-h-0 flex-1 overflow-y-auto py-1" data-slot="search-results">
        {search.results.map((hit) => (
          <div
            key={hit.path}
            role="option"
            aria-selected={hit.path === activePath}
            title={hit.rel}
            data-path={hit.path}
            className={mergeClassNames(
              "flex cursor-pointer items-center gap-1.5 px-2 text-xs hover:bg-accent",
              hit.path === activePath ? "bg-[#22c55e]/15 text-[#22c55e]" : "text-foreground",
            )}
            style={{ height: ROW_HEIGHT }}
            onClick={() => onOpen(hit.path)}
          >
            <FileIcon className="size-3.5 shrink-0 text-muted-foreground" />
            <span className="shrink-0 truncate whitespace-pre">{oneLine(hit.name)}</span>
            <span className="ml-auto min-w-0 truncate text-right text-[10px] text-muted-foreground">{hit.rel}</span>
          </div>
        ))}
      </div>
    );
  };

  return (
    <div data-slot="editor-tree" className="flex h-full w-52 shrink-0 flex-col border-r border-border">
      <div className="flex h-8 shrink-0 items-center gap-1.5 px-2 text-xs font-medium">
        <FolderIcon className="size-3.5 text-muted-foreground" />
        <span className="min-w-0 flex-1 truncate" title={workdir}>
          {lastPathPart(workdir)}
        </span>
        <button type="button" title="Refresh" aria-label="Refresh" className="rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground" onClick={refresh}>
          <RefreshCwIcon className="size-3.5" />
        </button>
      </div>
      <div className="relative mx-2 mb-1 flex shrink-0 items-center">
        <SearchIcon className="pointer-events-none absolute left-2 size-3.5 text-muted-foreground" />
        <input
          ref={searchInput}
          value={query}
          placeholder="Search files…"
          aria-label="Search files"
          spellCheck={false}
          className="h-7 w-full rounded-md border border-input bg-transparent pr-7 pl-7 text-xs outline-none focus:border-[#22c55e]"
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              setQuery("");
            }
          }}
        />
        {query !== "" && (
          <button
            type="button"
            title="Clear"
            aria-label="Clear"
            className="absolute right-1 rounded p-1 text-muted-foreground hover:text-foreground"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              setQuery("");
              searchInput.current?.focus();
            }}
          >
            <XIcon className="size-3" />
          </button>
        )}
      </div>
      {query !== "" ? searchBody() : <WindowedRows className="min-h-0 flex-1 py-1" count={rows.length} rowHeight={ROW_HEIGHT} renderRow={renderRow} />}
    </div>
  );
});
