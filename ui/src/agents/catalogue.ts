// The agent command-line tools the interface knows: how each is started in a terminal, and which
// keep a resumable session history.

import { quoteShellWord } from "../panes/shellQuote";

export interface AgentLaunchEntry {
  id: string;
  label: string;
  /** Typed into a new terminal; "" for a plain shell. */
  command: string;
}

/** In this order everywhere it is listed. */
export const AgentLaunchCatalogue: readonly AgentLaunchEntry[] = [
  { id: "terminal", label: "Terminal", command: "" },
  { id: "claude-bypass", label: "Claude", command: "claude --dangerously-skip-permissions" },
  { id: "codex", label: "Codex", command: "codex" },
  { id: "pi", label: "pi", command: "pi" },
  { id: "droid", label: "Droid", command: "droid" },
  { id: "opencode", label: "opencode", command: "opencode" },
  { id: "gemini", label: "Gemini CLI", command: "gemini" },
];

/** The launch entries offered as startup agents (those with a command), by their other name. */
export const startupAgentOptions = AgentLaunchCatalogue;

export interface AgentResumeEntry {
  id: string;
  label: string;
  /** `list_agent_sessions` can list this agent's sessions. */
  supported: boolean;
  resumeCommand?: (sessionId: string) => string;
}

export const AgentResumeCatalogue: readonly AgentResumeEntry[] = [
  { id: "claude", label: "Claude", supported: true, resumeCommand: (id) => "claude --resume " + quoteShellWord(id) },
  { id: "codex", label: "Codex", supported: true, resumeCommand: (id) => "codex resume " + quoteShellWord(id) },
  { id: "opencode", label: "opencode", supported: false },
  { id: "gemini", label: "Gemini", supported: false },
  { id: "droid", label: "Droid", supported: false },
  { id: "pi", label: "pi", supported: false },
];

/** One past session of an agent tool, as `list_agent_sessions` gives it. */
export interface AgentSession {
  id: string;
  agent: string;
  title: string;
  cwd: string;
  /** Seconds since 1970. */
  modified: number;
  message_count: number;
}

/** The command that resumes a session, or none when its agent has no resume command. */
export function resumeCommandFor(session: Pick<AgentSession, "id" | "agent">): string | undefined {
  const entry = AgentResumeCatalogue.find((e) => e.id === session.agent);
  return entry?.resumeCommand?.(session.id);
}

/** The age of a time in seconds since 1970, as shown beside a session. */
export function formatSessionAge(seconds: number, nowMs: number = Date.now()): string {
  const age = Math.floor(nowMs / 1000 - seconds);
  if (!(age >= 60)) return "just now";
  const minutes = Math.floor(age / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  return `${Math.floor(days / 30)}mo ago`;
}
