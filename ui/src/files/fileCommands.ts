// The file access commands as the files panel and the editor call them.

import { invoke } from "../platform";

/** One entry of a folder listing. */
export interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

/** One hit of a file-name search. */
export interface SearchHit {
  name: string;
  path: string;
  rel: string;
}

export const readDir = (path: string) => invoke<FileEntry[]>("read_dir", { path });
export const readFile = (path: string) => invoke<string>("read_file", { path });
export const writeFile = (path: string, content: string) => invoke<null>("write_file", { path, content });
export const searchFiles = (root: string, query: string, limit: number) =>
  invoke<SearchHit[]>("search_files", { root, query, limit });

/** The error text of a rejected command. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
