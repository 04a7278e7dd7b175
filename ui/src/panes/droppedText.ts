// What a drop on a terminal pane types: dragged links, files from the desktop (which arrive as
// "file:" URIs), or plain text, each made safe for the shell.

import { shellQuote } from "./shellQuote";

/** The local path of a "file:" URL, or null for anything else. */
export function fileUrlToPath(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "file:") return null;
  if (url.hostname !== "" && url.hostname !== "localhost") return null;
  try {
    return decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
}

/**
 * The text to type for dropped data. From a URI list: its lines that are neither empty nor
 * comments; when the first is a file URL, every file URL of the list becomes its quoted path,
 * joined by blanks; otherwise the first line, quoted. Without a usable URI list: the plain text,
 * quoted.
 */
export function droppedText(uriList: string | null | undefined, plainText: string | null | undefined): string {
  const lines = (uriList ?? "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "" && !l.startsWith("#"));
  if (lines.length === 0) return shellQuote(plainText ?? "");
  if (fileUrlToPath(lines[0]) !== null) {
    return lines
      .map(fileUrlToPath)
      .filter((p): p is string => p !== null)
      .map(shellQuote)
      .filter((q) => q !== "")
      .join(" ");
  }
  return shellQuote(lines[0]);
}

/**
 * A path relative to a root folder, with "/" separators: the rest after the root when the path
 * begins with it, else the whole path.
 */
export function pathRelativeToRoot(root: string, path: string): string {
  const r = root.replace(/\\/g, "/").replace(/\/+$/, "");
  const p = path.replace(/\\/g, "/");
  if (r && p.startsWith(r) && (p.length === r.length || p[r.length] === "/")) return p.slice(r.length).replace(/^\/+/, "");
  return p;
}
