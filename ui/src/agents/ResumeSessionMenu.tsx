// The resume menu of a pane header: past sessions of the agent tools, and the chosen one resumed
// in this pane.

import * as Popover from "@radix-ui/react-popover";
import { History, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../platform";
import { mergeClassNames } from "../kit";
import { TerminalRegistry } from "../terminal/registry";
import { AgentIcon } from "./AgentIcon";
import { AgentResumeCatalogue, formatSessionAge, resumeCommandFor, type AgentSession } from "./catalogue";

export interface ResumeSessionMenuProps {
  paneId: string;
  workdir?: string | null;
}

const stop = (e: React.SyntheticEvent) => e.stopPropagation();

/** Types the session's resume command into the pane and runs it. Returns whether it did. */
export function resumeSessionInPane(paneId: string, session: AgentSession): boolean {
  const command = resumeCommandFor(session);
  if (!command) return false;
  TerminalRegistry.get(paneId)?.term.focus();
  invoke("write_pty", { id: paneId, data: command + "\r" }).catch(() => {});
  return true;
}

export function ResumeSessionMenu({ paneId, workdir }: ResumeSessionMenuProps) {
  const [open, setOpen] = useState(false);
  const [agentId, setAgentId] = useState("claude");
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [loading, setLoading] = useState(false);
  const request = useRef(0);
  const entry = AgentResumeCatalogue.find((e) => e.id === agentId) ?? AgentResumeCatalogue[0];

  const load = useCallback(() => {
    const n = ++request.current;
    if (!entry.supported) {
      setSessions([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    invoke<AgentSession[]>("list_agent_sessions", { agent: entry.id, cwd: workdir || null, limit: 60 })
      .then((list) => {
        if (n === request.current) setSessions(Array.isArray(list) ? list : []);
      })
      .catch(() => {
        if (n === request.current) setSessions([]);
      })
      .finally(() => {
        if (n === request.current) setLoading(false);
      });
  }, [entry, workdir]);

  useEffect(() => {
    if (open) load();
  }, [open, load]);

  const choose = (session: AgentSession) => {
    if (!resumeSessionInPane(paneId, session)) return;
    setOpen(false);
  };

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button
          type="button"
          title="Resume a past agent session"
          aria-label="Resume a past agent session"
          data-no-drag
          data-no-activate
          onMouseDown={stop}
          onClick={stop}
          className="flex size-5 items-center justify-center rounded-full text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <History className="size-3.5" />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          align="end"
          sideOffset={4}
          onMouseDown={stop}
          onClick={stop}
          data-resume-menu={paneId}
          className="z-50 w-[320px] rounded-md border border-border bg-popover p-2 text-popover-foreground shadow-md"
        >
          <div className="mb-2 flex items-center justify-between">
            <span className="text-xs font-medium">Resume session</span>
            <button
              type="button"
              title="Refresh"
              aria-label="Refresh"
              disabled={!entry.supported}
              onClick={load}
              className="flex size-6 items-center justify-center rounded text-muted-foreground hover:bg-accent disabled:pointer-events-none disabled:opacity-50"
            >
              <RefreshCw className={mergeClassNames("size-3.5", loading && "animate-spin")} />
            </button>
          </div>
          <div className="mb-2 flex flex-wrap gap-1">
            {AgentResumeCatalogue.map((e) => (
              <button
                key={e.id}
                type="button"
                title={e.supported ? e.label : `${e.label} — history not supported yet`}
                aria-pressed={e.id === agentId}
                data-agent={e.id}
                onClick={() => setAgentId(e.id)}
                className={mergeClassNames(
                  "flex items-center gap-1 rounded-full border border-border px-2 py-0.5 text-[11px]",
                  e.id === agentId ? "bg-accent text-accent-foreground" : "hover:bg-accent/50",
                  e.id !== agentId && !e.supported && "opacity-50",
                )}
              >
                <AgentIcon id={e.id} className="size-3" />
                {e.label}
              </button>
            ))}
          </div>
          <div className="max-h-[320px] overflow-y-auto text-xs" data-session-list>
            {!entry.supported ? (
              <p className="p-2 text-muted-foreground">
                {"Session history for " + entry.label + " isn't supported yet."}
                <br />
                Only Claude and Codex expose resumable sessions.
              </p>
            ) : loading && sessions.length === 0 ? (
              <p className="p-2 text-muted-foreground">Loading…</p>
            ) : sessions.length === 0 ? (
              <p className="p-2 text-muted-foreground">{"No saved sessions" + (workdir ? " for this folder" : "") + "."}</p>
            ) : (
              sessions.map((s) => (
                <button
                  key={`${s.agent}:${s.id}`}
                  type="button"
                  title={`${s.cwd}\n${s.message_count} messages`}
                  data-session-id={s.id}
                  onClick={() => choose(s)}
                  className="block w-full rounded px-2 py-1.5 text-left hover:bg-accent"
                >
                  <span className="line-clamp-2 break-words">{s.title}</span>
                  <span className="text-[10px] text-muted-foreground">
                    {formatSessionAge(s.modified)}
                    {s.message_count > 0 ? ` · ${s.message_count} msg` : ""}
                  </span>
                </button>
              ))
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
