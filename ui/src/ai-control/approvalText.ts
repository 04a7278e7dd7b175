// The approval card shows the agent's detail exactly: line breaks kept, and every character that
// could hide or reorder what is shown (controls, bidi overrides, zero-width marks) drawn as its code.

export interface DetailPart {
  text: string;
  /** True for a character drawn as its code point ("U+202E") instead of itself. */
  hidden: boolean;
}

// C0 controls other than tab and line feed, DEL and C1 controls, the bidi marks, embeddings,
// overrides and isolates, zero-width spaces and joiners, the word joiner, line and paragraph
// separators and the byte-order mark.
const HIDDEN = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u061C\u200B-\u200F\u2028-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]/gu;

export function codePointLabel(ch: string): string {
  return "U+" + ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0");
}

/** The detail split into plain runs and hidden characters, with CR LF read as one line break. */
export function detailParts(detail: string): DetailPart[] {
  const text = detail.replace(/\r\n/g, "\n");
  const parts: DetailPart[] = [];
  let last = 0;
  for (const match of text.matchAll(HIDDEN)) {
    const at = match.index!;
    if (at > last) parts.push({ text: text.slice(last, at), hidden: false });
    parts.push({ text: codePointLabel(match[0]), hidden: true });
    last = at + match[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last), hidden: false });
  return parts;
}
