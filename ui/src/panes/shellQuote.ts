// Quoting of text typed into a terminal's shell (dropped paths, resume ids). The shells here are
// POSIX shells, so a word is quoted with single quotes, which leave every character inside
// literal. Control characters are removed first: a line break or an escape inside a dropped
// name must never reach the shell as a key.

// C0 controls (tab and line breaks included), DEL and C1 controls.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

/** Characters that need no quoting in a POSIX shell word. */
const PLAIN_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

export function stripControlCharacters(text: string): string {
  return text.replace(CONTROL, "");
}

/** The text as one shell word: unchanged when it holds only plain characters, else single-quoted. */
export function quoteShellWord(text: string): string {
  const clean = stripControlCharacters(text);
  if (clean === "") return "''";
  if (PLAIN_WORD.test(clean)) return clean;
  return "'" + clean.replace(/'/g, "'\\''") + "'";
}

/** True when the text is already one quoted word whose inside the shell takes literally. */
function isSafelyQuoted(text: string): boolean {
  if (text.length < 2) return false;
  const q = text[0];
  if (text[text.length - 1] !== q) return false;
  const inner = text.slice(1, -1);
  if (q === "'") return !inner.includes("'");
  if (q === '"') return !/["$`\\!]/.test(inner);
  return false;
}

/**
 * A dropped path or text made ready to type: trimmed, control characters removed; empty stays
 * empty; a text that is already one safely quoted word stays as it is; otherwise one shell word.
 */
export function shellQuote(text: string): string {
  const clean = stripControlCharacters(text).trim();
  if (clean === "") return "";
  if (isSafelyQuoted(clean)) return clean;
  return quoteShellWord(clean);
}
