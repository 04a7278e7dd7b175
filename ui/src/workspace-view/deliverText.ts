// Text that goes to a terminal as if typed (mentions, transcripts), or to the clipboard when the
// view has no active terminal.

import { invoke } from "../platform";
import { terminalSafeText } from "./mentionText";

/** Types the text into the pane's terminal, control characters blanked, no Enter added. */
export function typeIntoTerminal(paneId: string, text: string): Promise<void> {
  return invoke<void>("write_pty", { id: paneId, data: terminalSafeText(text) });
}

/** Puts the text on the clipboard; rejects when the page may not write it. */
export async function copyText(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error("The clipboard is not available");
  await navigator.clipboard.writeText(text);
}
