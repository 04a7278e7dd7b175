// Keys the terminal handles itself before the emulator sees them: font size, copy and paste.

export type KeyAction = "font-up" | "font-down" | "font-reset" | "copy" | "paste" | null;

export interface KeyLike {
  type: string;
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** What a key press does here; null leaves it to the emulator (and the shell). */
export function terminalKeyAction(e: KeyLike, hasSelection: boolean): KeyAction {
  if (e.type !== "keydown" || !(e.ctrlKey || e.metaKey) || e.altKey) return null;
  switch (e.key.toLowerCase()) {
    case "+":
    case "=":
      return "font-up";
    case "-":
    case "_":
      return "font-down";
    case "0":
      return "font-reset";
    case "c":
      return hasSelection ? "copy" : null;
    case "v":
      return "paste";
    default:
      return null;
  }
}
