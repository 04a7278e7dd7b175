// The line separator a file's text uses. The editor splits and joins lines only on it, so other
// line-end characters stay in the text as characters and nothing is converted on save.

/** "\r\n" when CRLF ends more lines than a lone LF or CR does; "\r" when lone CRs win; else "\n". */
export function lineSeparatorOf(text: string): string {
  // Most files hold no CR at all: then only "\n" can end a line, and no line needs counting.
  const first = text.indexOf("\r");
  if (first === -1) return "\n";
  let crlf = 0;
  let lf = 0;
  let cr = 0;
  for (let i = first; i !== -1; i = text.indexOf("\r", i + 1)) {
    if (text.charCodeAt(i + 1) === 10) crlf++;
    else cr++;
  }
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) lf++;
  lf -= crlf;
  if (crlf > lf && crlf >= cr) return "\r\n";
  if (cr > lf && cr > crlf) return "\r";
  return "\n";
}
