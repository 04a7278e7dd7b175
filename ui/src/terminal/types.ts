import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";

/** The activity callback: marks a pane of a space as running an agent or not. */
export type ActivityReport = (spaceId: string, paneId: string, running: boolean) => void;

export interface ActivityBinding {
  spaceId: string;
  report: ActivityReport;
}

/** One pane's terminal: it outlives every remount of the pane's view. */
export interface TerminalInstance {
  /** Fills its parent; moved (not copied) into whichever pane view shows the pane. */
  xtermContainer: HTMLDivElement;
  fitAddon: FitAddon;
  term: Terminal;
  /** Re-pointed by the pane view every time it shows the instance. */
  activityBinding: ActivityBinding;
  /** Ends the instance: timers, run report, input, `kill_pty`, the emulator. */
  destroy: () => void;
}
