// The code memory's section of the settings dialog: its switches and file size limit, and the
// rebuild and clear actions that act on every space.

import { AlertCircleIcon, BrainIcon, Loader2Icon, RefreshCwIcon, Trash2Icon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, Input, SettingsRow, SettingsSwitch, useConfirm } from "../kit";
import { DEFAULT_MEMORY_SETTINGS, errorText, memoryApi, type MemorySettings } from "./memoryApi";
import { clampFileSizeKb, MAX_FILE_SIZE_KB, MIN_FILE_SIZE_KB } from "./settingsRules";

type Action = "rebuild" | "clear";

export function MemorySettingsSection() {
  const confirm = useConfirm();
  const [settings, setSettings] = useState<MemorySettings>(DEFAULT_MEMORY_SETTINGS);
  const [sizeText, setSizeText] = useState(String(DEFAULT_MEMORY_SETTINGS.maxFileSizeKb));
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [action, setAction] = useState<Action | null>(null);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const mounted = useRef(true);

  const show = (next: MemorySettings) => {
    setSettings(next);
    setSizeText(String(next.maxFileSizeKb));
  };

  useEffect(() => {
    mounted.current = true;
    memoryApi
      .getSettings()
      .then(
        (loaded) => mounted.current && show(loaded),
        (e) => mounted.current && setError(errorText(e)),
      )
      .finally(() => mounted.current && setLoading(false));
    return () => {
      mounted.current = false;
    };
  }, []);

  const save = async (next: MemorySettings) => {
    const previous = settings;
    show(next);
    setSaving(true);
    setError("");
    setNotice("");
    try {
      const stored = await memoryApi.updateSettings(next);
      if (!mounted.current) return;
      show(stored);
      setNotice("Settings saved");
    } catch (e) {
      if (!mounted.current) return;
      show(previous);
      setError(errorText(e));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const commitSize = () => {
    const kb = clampFileSizeKb(sizeText);
    setSizeText(String(kb));
    if (kb !== settings.maxFileSizeKb) void save({ ...settings, maxFileSizeKb: kb });
  };

  const run = async (which: Action) => {
    if (which === "clear") {
      const ok = await confirm({
        title: "Clear DAVevaza",
        description: "Clear DAVevaza for all workspaces? This cannot be undone.",
        confirmLabel: "Clear",
        destructive: true,
      });
      if (!ok || !mounted.current) return;
    }
    setAction(which);
    setError("");
    setNotice("");
    try {
      if (which === "rebuild") await memoryApi.refresh();
      else await memoryApi.clear();
      if (mounted.current) setNotice(which === "rebuild" ? "Rebuild started" : "Memory cleared");
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      if (mounted.current) setAction(null);
    }
  };

  if (loading) {
    return (
      <div data-slot="memory-settings" className="flex items-center gap-2 text-xs text-muted-foreground">
        <Loader2Icon className="size-4 animate-spin" />
        Loading DAVevaza settings
      </div>
    );
  }

  const dependentOff = saving || !settings.enabled;
  return (
    <div data-slot="memory-settings" className="flex flex-col gap-5">
      <div className="flex items-start gap-3">
        <BrainIcon className="mt-0.5 size-5 shrink-0 text-primary" />
        <div>
          <h3 className="text-sm font-semibold">Local codebase memory</h3>
          <p className="text-xs text-muted-foreground">
            Keeps a shared, local knowledge index for all connected terminal agents. Source code and memory remain on this computer.
          </p>
        </div>
      </div>
      <div className="divide-y divide-border rounded-lg border border-border">
        <SettingsRow title="Enable DAVevaza" description="Expose memory tools to agents and keep workspace indexes available.">
          <SettingsSwitch
            aria-label="Enable DAVevaza"
            checked={settings.enabled}
            disabled={saving}
            onCheckedChange={(v) => void save({ ...settings, enabled: v })}
          />
        </SettingsRow>
        <SettingsRow title="Automatic indexing" description="Incrementally index files as they change.">
          <SettingsSwitch
            aria-label="Automatic indexing"
            checked={settings.automaticIndexing}
            disabled={dependentOff}
            onCheckedChange={(v) => void save({ ...settings, automaticIndexing: v })}
          />
        </SettingsRow>
        <SettingsRow title="Agent session memory" description="Store structured decisions and handoffs between agent sessions.">
          <SettingsSwitch
            aria-label="Agent session memory"
            checked={settings.sessionMemory}
            disabled={dependentOff}
            onCheckedChange={(v) => void save({ ...settings, sessionMemory: v })}
          />
        </SettingsRow>
        <SettingsRow title="Maximum file size" description="Files larger than this limit are skipped during indexing.">
          <div className="flex items-center gap-2">
            <Input
              type="number"
              aria-label="Maximum file size"
              className="h-8 w-24 text-xs"
              min={MIN_FILE_SIZE_KB}
              max={MAX_FILE_SIZE_KB}
              step={64}
              value={sizeText}
              disabled={dependentOff}
              onChange={(e) => setSizeText(e.target.value)}
              onBlur={commitSize}
            />
            <span className="text-xs text-muted-foreground">KB</span>
          </div>
        </SettingsRow>
      </div>
      <div className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">Index maintenance</h3>
        <p className="text-xs text-muted-foreground">Rebuild indexes after major repository changes, or permanently remove all stored memory.</p>
        <div className="flex gap-2">
          <Button variant="outline" size="sm" disabled={action !== null || !settings.enabled} onClick={() => void run("rebuild")}>
            {action === "rebuild" ? <Loader2Icon className="animate-spin" /> : <RefreshCwIcon />}
            Rebuild all
          </Button>
          <Button variant="destructive" size="sm" disabled={action !== null} onClick={() => void run("clear")}>
            {action === "clear" ? <Loader2Icon className="animate-spin" /> : <Trash2Icon />}
            Clear memory
          </Button>
        </div>
      </div>
      {error && (
        <div role="alert" className="flex items-start gap-2 rounded-md border border-destructive/50 bg-destructive/10 p-3 text-xs text-destructive">
          <AlertCircleIcon className="mt-0.5 size-4 shrink-0" />
          <span>{error}</span>
        </div>
      )}
      {notice && <div className="text-xs text-emerald-500">{notice}</div>}
    </div>
  );
}
