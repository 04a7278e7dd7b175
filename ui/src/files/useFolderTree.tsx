// The folder rows of a file tree: each folder's children are read once, when it is first opened;
// later clicks only open and close it. Also the chevron and icon that lead every row.

import { ChevronRightIcon, FileIcon, FolderIcon, LoaderCircleIcon } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { mergeClassNames } from "../kit";
import { readDir, type FileEntry } from "./fileCommands";
import { withFolder, type FolderState, type FolderStates } from "./fileTree";

export function useFolderTree() {
  const [folders, setFolders] = useState<FolderStates>(new Map());
  const foldersRef = useRef(folders);
  foldersRef.current = folders;

  /** Ignored while the folder loads; a folder that cannot be read counts as empty. */
  const toggleFolder = useCallback(async (path: string) => {
    const state = foldersRef.current.get(path);
    if (state?.loading) return;
    if (!state?.open && state?.children === undefined) {
      setFolders((f) => withFolder(f, path, { loading: true }));
      const children = await readDir(path).catch(() => [] as FileEntry[]);
      setFolders((f) => withFolder(f, path, { loading: false, children, open: true }));
      return;
    }
    setFolders((f) => withFolder(f, path, { open: !f.get(path)?.open }));
  }, []);

  return { folders, setFolders, foldersRef, toggleFolder };
}

/** A folder's chevron (a spinner while it loads) or a file's blank, then its icon. */
export function TreeRowIcons({ entry, folder }: { entry: FileEntry; folder?: FolderState }) {
  return (
    <>
      <span className="flex size-4 shrink-0 items-center justify-center text-muted-foreground">
        {entry.is_dir &&
          (folder?.loading ? (
            <LoaderCircleIcon className="size-3 animate-spin" />
          ) : (
            <ChevronRightIcon className={mergeClassNames("size-3 transition-transform", folder?.open && "rotate-90")} />
          ))}
      </span>
      {entry.is_dir ? <FolderIcon className="size-3.5 shrink-0 text-muted-foreground" /> : <FileIcon className="size-3.5 shrink-0 text-muted-foreground" />}
    </>
  );
}

/** A name as one line: line breaks in it are shown as blanks. */
export const oneLine = (name: string) => name.replace(/[\r\n]/g, " ");
