// Addresses of the embedded browser: the built-in pages (shared with the agent's browser tool
// through browserPages.json), normalisation of what the user typed, and the space's store key.

import pages from "./browserPages.json";

/** The page a space's browser opens when nothing else is known. */
export const HOME_PAGE_URL: string = pages.homePageUrl;
/** The search page; the search text goes at its end. */
export const WEB_SEARCH_URL: string = pages.webSearchUrl;

/** Store key of a space's last address (a JSON string). */
export function browserStoreKey(spaceId: string): string {
  return `brivane-browser-${spaceId}`;
}

/**
 * The address to open for a typed text: kept when it is http(s) already, "http://" before a local
 * address (a development server speaks plain http), "https://" before anything with a dot, else a
 * web search for the text.
 */
export function normalizeBrowserUrl(text: string): string {
  const t = text.trim();
  if (t === "") return HOME_PAGE_URL;
  if (t.startsWith("http://") || t.startsWith("https://")) return t;
  if (t.startsWith("localhost") || t.startsWith("127.")) return `http://${t}`;
  if (t.includes(".")) return `https://${t}`;
  return WEB_SEARCH_URL + encodeURIComponent(t);
}
