// Labels of the child web views that a space's browser tool creates: the space's prefix, "-" and
// the tool's creation count.

/** "browser-" and the space id, with every character a label may not hold replaced by "-". */
export function browserWebviewPrefix(spaceId: string): string {
  return `browser-${spaceId.replace(/[^A-Za-z0-9\-/:_]/g, "-")}`;
}

export function browserWebviewLabel(prefix: string, count: number): string {
  return `${prefix}-${count}`;
}

/**
 * Whether a label is one of the prefix's web views: the prefix, "-" and a number. A mere common
 * beginning is not enough, or the browser of space "a" would close the one of space "a-b".
 */
export function isBrowserWebviewOf(label: string, prefix: string): boolean {
  if (!label.startsWith(`${prefix}-`)) return false;
  return /^[0-9]+$/.test(label.slice(prefix.length + 1));
}
