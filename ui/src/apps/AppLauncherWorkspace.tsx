// The Apps tool: a space's launchers (named shell commands) with a running mark each, started,
// stopped and removed with one click, and a log view following one launcher's output.

import { ArrowLeftIcon, PlayIcon, ScrollTextIcon, SquareIcon, Trash2Icon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button, Input, mergeClassNames, Tooltip } from "../kit";
import { invoke, listen } from "../platform";
import { readStore, writeStore } from "../store";
import { addLauncher, launcherList, launcherStoreKey, type LauncherApp } from "./appRules";
import { AppLogTerminal } from "./AppLogTerminal";

export interface AppLauncherWorkspaceProps {
  spaceId: string;
  workdir?: string;
  enabled: boolean;
}

const POLL_MS = 2000;

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
}

function StatusDot({ running }: { running: boolean }) {
  return (
    <Tooltip content={running ? "Running" : "Stopped"}>
      <span
        data-slot="app-status"
        data-running={running}
        className={mergeClassNames("inline-block size-2 shrink-0 rounded-full", running ? "bg-emerald-500" : "bg-muted-foreground/40")}
      />
    </Tooltip>
  );
}

export function AppLauncherWorkspace({ spaceId, workdir, enabled }: AppLauncherWorkspaceProps) {
  const [apps, setApps] = useState<LauncherApp[]>(() => launcherList(readStore(launcherStoreKey(spaceId))) ?? []);
  const [running, setRunning] = useState<Set<string>>(new Set());
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);

  const save = useCallback(
    (next: LauncherApp[]) => {
      setApps(next);
      writeStore(launcherStoreKey(spaceId), next);
    },
    [spaceId],
  );

  const loadedSpace = useRef(spaceId);
  useEffect(() => {
    if (loadedSpace.current === spaceId) return;
    loadedSpace.current = spaceId;
    setApps(launcherList(readStore(launcherStoreKey(spaceId))) ?? []);
    setSelected(null);
  }, [spaceId]);

  // The list as an agent changed it.
  useEffect(
    () =>
      listen<{ area?: unknown; spaceId?: unknown; data?: unknown }>("ai-control-state-changed", (event) => {
        if (!event || event.area !== "apps" || event.spaceId !== spaceId) return;
        const list = launcherList(event.data);
        if (list) save(list);
      }),
    [spaceId, save],
  );

  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const poll = () =>
      invoke<string[]>("list_running_apps")
        .then((ids) => {
          if (live && Array.isArray(ids)) setRunning(new Set(ids));
        })
        .catch(() => {});
    void poll();
    const timer = setInterval(poll, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [enabled]);

  const add = () => {
    const result = addLauncher(apps, name, command);
    if ("error" in result) {
      setError(result.error);
      return;
    }
    save(result.list);
    setName("");
    setCommand("");
    setError(null);
  };

  const remove = (id: string) => {
    invoke("remove_app", { id }).catch(() => {});
    setRunning((r) => {
      const next = new Set(r);
      next.delete(id);
      return next;
    });
    if (selected === id) setSelected(null);
    save(apps.filter((a) => a.id !== id));
  };

  const start = async (app: LauncherApp) => {
    setError(null);
    try {
      await invoke("launch_app", { id: app.id, command: app.command, cwd: workdir ?? null });
      setRunning((r) => new Set(r).add(app.id));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const stop = async (id: string) => {
    setError(null);
    try {
      await invoke("stop_app", { id });
      setRunning((r) => {
        const next = new Set(r);
        next.delete(id);
        return next;
      });
    } catch (e) {
      setError(errorText(e));
    }
  };

  const toggle = (app: LauncherApp) => (running.has(app.id) ? void stop(app.id) : void start(app));
  const shown = selected === null ? undefined : apps.find((a) => a.id === selected);

  if (shown) {
    const isRunning = running.has(shown.id);
    return (
      <div data-slot="app-launcher-workspace" className="flex h-full flex-col overflow-hidden bg-background text-foreground">
        <header className="flex shrink-0 items-center gap-2 border-b border-border px-3 py-2">
          <Tooltip content="Back to apps">
            <Button variant="ghost" size="icon" aria-label="Back to apps" onClick={() => setSelected(null)}>
              <ArrowLeftIcon />
            </Button>
          </Tooltip>
          <StatusDot running={isRunning} />
          <span className="min-w-0 flex-1 truncate text-sm font-medium">{shown.name}</span>
          <Tooltip content={isRunning ? "Stop" : "Start"}>
            <Button variant="outline" size="sm" onClick={() => toggle(shown)}>
              {isRunning ? <SquareIcon /> : <PlayIcon />}
              {isRunning ? "Stop" : "Start"}
            </Button>
          </Tooltip>
        </header>
        {error !== null && <div data-slot="app-error" className="shrink-0 px-3 py-1 text-xs text-destructive">{error}</div>}
        <div className="min-h-0 flex-1">
          <AppLogTerminal key={shown.id} appId={shown.id} />
        </div>
      </div>
    );
  }

  return (
    <div data-slot="app-launcher-workspace" className="flex h-full flex-col overflow-hidden bg-background text-foreground">
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {apps.length === 0 ? (
          <div className="py-10 text-center text-sm text-muted-foreground">No apps yet — add one below.</div>
        ) : (
          apps.map((app) => {
            const isRunning = running.has(app.id);
            return (
              <div
                key={app.id}
                data-slot="app-row"
                role="button"
                tabIndex={0}
                onClick={() => setSelected(app.id)}
                onKeyDown={(e) => e.key === "Enter" && e.target === e.currentTarget && setSelected(app.id)}
                className="group flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 hover:bg-accent/50"
              >
                <StatusDot running={isRunning} />
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm" title={app.name}>
                    {app.name}
                  </div>
                  <div className="truncate font-mono text-xs text-muted-foreground" title={app.command}>
                    {app.command}
                  </div>
                </div>
                <div className="flex shrink-0 items-center gap-1" onClick={(e) => e.stopPropagation()}>
                  <Button variant="ghost" size="sm" className="hidden group-hover:inline-flex" onClick={() => setSelected(app.id)}>
                    <ScrollTextIcon />
                    View logs
                  </Button>
                  <Tooltip content={isRunning ? "Stop" : "Start"}>
                    <Button variant="ghost" size="icon" aria-label={isRunning ? "Stop" : "Start"} onClick={() => toggle(app)}>
                      {isRunning ? <SquareIcon /> : <PlayIcon />}
                    </Button>
                  </Tooltip>
                  <Button variant="ghost" size="sm" className="hidden group-hover:inline-flex" onClick={() => remove(app.id)}>
                    <Trash2Icon />
                    Remove
                  </Button>
                </div>
              </div>
            );
          })
        )}
      </div>
      <div className="flex shrink-0 flex-col gap-2 border-t border-border p-3">
        <Input value={name} onChange={(e) => setName(e.target.value)} placeholder="Name (optional)" />
        <Input
          value={command}
          onChange={(e) => setCommand(e.target.value)}
          onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => e.key === "Enter" && add()}
          placeholder="Command, e.g. code ."
          className="font-mono"
        />
        {error !== null && <div data-slot="app-error" className="text-xs text-destructive">{error}</div>}
        <Button onClick={add}>Add app</Button>
      </div>
    </div>
  );
}
