/** The answer of the MCP switch and status commands. */
export interface McpServerInfo {
  enabled: boolean;
  running: boolean;
  endpoint: string | null;
}

/** One agent tool's state, as the configuration commands answer it. */
export interface McpClientStatus {
  id: string;
  label: string;
  installed: boolean;
  supported: boolean;
  configured: boolean;
  success: boolean | null;
  message: string;
}

export type ClientTone = "error" | "ok" | "muted";

export interface ClientRowView {
  word: "Not installed" | "Manual setup" | "Failed" | "Connected" | "Ready";
  tone: ClientTone;
  showMessage: boolean;
}

/** What one agent tool's row shows. */
export function clientRowView(s: McpClientStatus): ClientRowView {
  const word = !s.installed
    ? "Not installed"
    : !s.supported
      ? "Manual setup"
      : s.success === false
        ? "Failed"
        : s.configured
          ? "Connected"
          : "Ready";
  const tone: ClientTone = s.success === false ? "error" : s.configured ? "ok" : "muted";
  return { word, tone, showMessage: s.success !== null || (s.installed && !s.supported) };
}

/** The text of a rejected call: an error's message, or the value itself. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
