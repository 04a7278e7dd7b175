// Commands waiting for a pane whose terminal does not exist yet; each is handed over once. Kept
// in memory only: a reloaded page starts with none.

const pending = new Map<string, string>();

/** Records the command for the pane, replacing an earlier one; an empty command records nothing. */
export function setPendingPaneCommand(paneId: string, command: string): void {
  if (!command) return;
  pending.set(paneId, command);
}

/** The pane's recorded command, if any, which is forgotten. */
export function takePendingPaneCommand(paneId: string): string | undefined {
  const cmd = pending.get(paneId);
  pending.delete(paneId);
  return cmd;
}

export const setPendingCommand = setPendingPaneCommand;
export const takePendingCommand = takePendingPaneCommand;
