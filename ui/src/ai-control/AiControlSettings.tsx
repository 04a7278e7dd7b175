import { Check, Circle, CircleAlert, CircleCheck, Copy, Loader2, Plug } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../platform";
import { Button, SettingsSwitch, mergeClassNames } from "../kit";
import { clientRowView, errorText, type ClientTone, type McpClientStatus, type McpServerInfo } from "./mcpTypes";

/** How long the copy button shows its check mark. */
export const COPIED_MS = 1500;

const SERVER_OFF: McpServerInfo = { enabled: false, running: false, endpoint: null };

const toneText: Record<ClientTone, string> = {
  error: "text-destructive",
  ok: "text-emerald-400",
  muted: "text-muted-foreground",
};

const ToneIcon = ({ tone }: { tone: ClientTone }) =>
  tone === "error" ? (
    <CircleAlert className="size-4 shrink-0" aria-hidden />
  ) : tone === "ok" ? (
    <CircleCheck className="size-4 shrink-0" aria-hidden />
  ) : (
    <Circle className="size-4 shrink-0" aria-hidden />
  );

const code = "rounded bg-background/60 px-1 font-mono text-[11px]";

/** The local MCP server's switch, status and endpoint, and the connection of the agent tools to it. */
export function AiControlSettings() {
  const [info, setInfo] = useState<McpServerInfo | null>(null);
  const [copied, setCopied] = useState(false);
  const [statuses, setStatuses] = useState<McpClientStatus[]>([]);
  const [loading, setLoading] = useState(true);
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [toggling, setToggling] = useState(false);

  // Each request that sets the server info or the list takes the next number; an answer is applied
  // only while no later request of its kind has started, so a slow answer never replaces a newer one.
  const infoSeq = useRef(0);
  const listSeq = useRef(0);
  const copyTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const i = ++infoSeq.current;
    const l = ++listSeq.current;
    invoke<McpServerInfo>("get_mcp_server_info").then(
      (answer) => infoSeq.current === i && setInfo(answer),
      () => infoSeq.current === i && setInfo(SERVER_OFF),
    );
    invoke<McpClientStatus[]>("get_mcp_client_statuses")
      .then(
        (list) => listSeq.current === l && setStatuses(list),
        () => listSeq.current === l && setStatuses([]),
      )
      .finally(() => setLoading(false));
    const timers = copyTimers.current;
    return () => {
      live.current = false;
      infoSeq.current++;
      listSeq.current++;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);

  const toggle = useCallback(async () => {
    if (!info) return;
    const i = ++infoSeq.current;
    const l = ++listSeq.current;
    setToggling(true);
    setError(null);
    try {
      const answer = await invoke<McpServerInfo>("set_mcp_enabled", { enabled: !info.enabled });
      if (infoSeq.current === i) setInfo(answer);
      if (answer.running) {
        const list = await invoke<McpClientStatus[]>("get_mcp_client_statuses");
        if (listSeq.current === l) setStatuses(list);
      } else if (listSeq.current === l) {
        setStatuses([]);
      }
    } catch (e) {
      if (infoSeq.current === i) setError(String(e));
    } finally {
      setToggling(false);
    }
  }, [info]);

  const connect = useCallback(async () => {
    const l = ++listSeq.current;
    setConnecting(true);
    setError(null);
    try {
      const list = await invoke<McpClientStatus[]>("configure_mcp_clients");
      if (listSeq.current === l) setStatuses(list);
    } catch (e) {
      if (listSeq.current === l) setError(errorText(e));
    } finally {
      setConnecting(false);
    }
  }, []);

  const endpoint = info?.endpoint ?? null;
  const copy = useCallback(() => {
    if (!endpoint) return;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(endpoint))
      .then(
        () => {
          if (!live.current) return;
          setCopied(true);
          const timer = setTimeout(() => {
            copyTimers.current.delete(timer);
            setCopied(false);
          }, COPIED_MS);
          copyTimers.current.add(timer);
        },
        (e) => console.error("[ai-control] copying the endpoint failed", e),
      );
  }, [endpoint]);

  const running = info?.running === true;
  return (
    <div data-slot="ai-control-settings" className="flex flex-col gap-4 text-xs">
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <div className="text-sm font-medium">Local MCP server</div>
          <p className="mt-1 leading-5 text-muted-foreground">
            Connect terminal AI clients to this Streamable HTTP endpoint under the name
            <span className="font-mono text-foreground"> brivane</span>. It is disabled by default and remembers your
            explicit choice.
          </p>
        </div>
        <SettingsSwitch
          aria-label="Local MCP server"
          checked={info?.enabled === true}
          disabled={!info || toggling}
          onCheckedChange={() => void toggle()}
        />
      </div>

      <div className="rounded-lg border border-border bg-card/60 p-3">
        <div className="flex items-center gap-2">
          <span
            className={mergeClassNames(
              "size-2 rounded-full",
              !info ? "bg-muted-foreground" : running ? "bg-emerald-400" : "bg-destructive",
            )}
          />
          <span data-slot="server-state">{!info ? "Checking server" : running ? "Running locally" : "Unavailable"}</span>
        </div>
        <div className="mt-2 flex items-center gap-2">
          <div
            data-slot="mcp-endpoint"
            className="min-w-0 flex-1 truncate rounded-md border border-border bg-background px-2 py-1.5 font-mono text-[11px]"
          >
            {endpoint ?? "MCP endpoint is not available"}
          </div>
          <Button variant="outline" size="icon" className="size-8" title="Copy MCP endpoint" disabled={!endpoint} onClick={copy}>
            {copied ? <Check className="text-emerald-400" /> : <Copy />}
          </Button>
        </div>
      </div>

      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <div className="text-sm font-medium">Terminal agents</div>
          <p className="mt-1 text-muted-foreground">Adds the local server to every supported CLI installed on this computer.</p>
        </div>
        <Button size="sm" disabled={connecting || loading || !running} onClick={() => void connect()}>
          {connecting ? <Loader2 className="animate-spin" /> : <Plug />}
          {connecting ? "Connecting" : "Connect all"}
        </Button>
      </div>

      <div data-slot="mcp-clients" className="divide-y divide-border rounded-lg border border-border">
        {loading ? (
          <div className="flex items-center gap-2 p-3 text-muted-foreground">
            <Loader2 className="size-4 animate-spin" />
            Detecting installed agents
          </div>
        ) : (
          statuses.map((status) => {
            const row = clientRowView(status);
            return (
              <div key={status.id} data-client-id={status.id} className={mergeClassNames("flex items-start gap-2 p-3", toneText[row.tone])}>
                <ToneIcon tone={row.tone} />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center justify-between gap-2">
                    <span className="font-medium text-foreground">{status.label}</span>
                    <span data-slot="client-word" className="text-[10px] font-semibold tracking-wide uppercase">
                      {row.word}
                    </span>
                  </div>
                  {row.showMessage && <p className="mt-0.5 break-words text-muted-foreground">{status.message}</p>}
                </div>
              </div>
            );
          })
        )}
      </div>

      {error && (
        <p data-slot="ai-control-error" className="break-words text-destructive">
          {error}
        </p>
      )}

      <p className="text-muted-foreground">
        Existing agent sessions must be restarted. JSON configs are backed up before they are changed.
      </p>

      <div className="rounded-md bg-muted/50 p-3 leading-5 text-muted-foreground">
        Every terminal receives <code className={code}>BRIVANE_MCP_URL</code> and <code className={code}>BRIVANE_MCP_TOKEN</code>{" "}
        only while the server is enabled, plus <code className={code}>BRIVANE_SPACE_ID</code>. The MCP tools can manage Apps
        launchers and logs, Kanban tasks, and terminal panes. The server only listens on this computer. Destructive actions
        require a one-time approval in this app.
      </div>
    </div>
  );
}
