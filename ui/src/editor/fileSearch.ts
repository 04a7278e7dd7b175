// The editor tree's file-name search: it waits a moment after each change of the text, and only
// the answer for the latest text is ever shown.

import type { SearchHit } from "../files/fileCommands";

export const SEARCH_WAIT_MS = 160;
export const SEARCH_LIMIT = 200;

export interface SearchView {
  results: SearchHit[];
  searching: boolean;
}

export interface FileSearch {
  /** The search text or the folder changed. */
  update(text: string, root: string): void;
  dispose(): void;
}

export function createFileSearch(
  run: (root: string, query: string, limit: number) => Promise<SearchHit[]>,
  show: (view: SearchView) => void,
): FileSearch {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let latest = 0;
  return {
    update(text, root) {
      const ticket = ++latest;
      clearTimeout(timer);
      const query = text.trim();
      if (!query) return show({ results: [], searching: false });
      show({ results: [], searching: true });
      timer = setTimeout(() => {
        run(root, query, SEARCH_LIMIT).then(
          (results) => ticket === latest && show({ results, searching: false }),
          () => ticket === latest && show({ results: [], searching: false }),
        );
      }, SEARCH_WAIT_MS);
    },
    dispose() {
      latest++;
      clearTimeout(timer);
    },
  };
}
