import { CheckIcon, CircleIcon, DownloadIcon, KeyboardIcon, LoaderCircleIcon, MicIcon, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button, mergeClassNames } from "../kit";
import { invoke, listen } from "../platform";
import { recordShortcut } from "../screenshots/shortcut";
import {
  downloadLabel,
  LANGUAGES,
  PROGRESS_BAR_MS,
  progressPercent,
  SAVED_MS,
  sizesText,
  SUBSECTION_COLUMN_PX,
  withInstalledModel,
} from "./sttSettingsRules";
import type { DownloadProgress, ParakeetStatus, SttConfig } from "./sttTypes";

type SubSection = "model" | "microphone" | "controls";

const SUBSECTIONS: readonly { id: SubSection; label: string; icon: LucideIcon }[] = [
  { id: "model", label: "Model", icon: DownloadIcon },
  { id: "microphone", label: "Microphone", icon: MicIcon },
  { id: "controls", label: "Controls", icon: KeyboardIcon },
];

const MODES: readonly { id: string; title: string; hint: string }[] = [
  { id: "toggle", title: "Click to toggle", hint: "One press starts, another press stops recording." },
  { id: "ptt", title: "Hold to talk (PTT)", hint: "Recording only happens while the key is held." },
];

const DEFAULT_DEVICE = "\u0000default";

/** A labelled control with its hint under the label. */
function Field({ id, label, hint, children }: { id: string; label: string; hint: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-xs font-medium">
        {label}
      </label>
      <p className="text-[11px] text-muted-foreground">{hint}</p>
      {children}
    </div>
  );
}
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The "Speech to Text" section of the settings: model download, microphone, language, mode, shortcut. */
export function SpeechToTextSettings() {
  const [config, setConfig] = useState<SttConfig | null>(null);
  const [devices, setDevices] = useState<string[]>([]);
  const [status, setStatus] = useState<ParakeetStatus | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [downloadError, setDownloadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [shown, setShown] = useState<SubSection>("model");
  const live = useRef(true);

  const checkModel = () =>
    invoke<ParakeetStatus>("stt_check_parakeet").then(
      (s) => live.current && setStatus(s),
      (e: unknown) => console.error("[stt] model status failed", e),
    );

  useEffect(() => {
    live.current = true;
    invoke<SttConfig>("stt_get_config").then(
      (c) => live.current && setConfig(c),
      (e: unknown) => console.error("[stt] reading the settings failed", e),
    );
    invoke<string[]>("stt_list_devices").then(
      (d) => live.current && setDevices(Array.isArray(d) ? d : []),
      (e: unknown) => console.error("[stt] listing microphones failed", e),
    );
    void checkModel();
    return () => {
      live.current = false;
    };
  }, []);

  // Each model status is applied once, as soon as the settings are there too, whichever came first.
  const appliedStatus = useRef<ParakeetStatus | null>(null);
  useEffect(() => {
    if (!config || !status || appliedStatus.current === status) return;
    appliedStatus.current = status;
    const next = withInstalledModel(config, status);
    if (next) setConfig(next);
  }, [config, status]);

  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), SAVED_MS);
    return () => clearTimeout(timer);
  }, [saved]);

  const update = (change: Partial<SttConfig>) => setConfig((c) => (c ? { ...c, ...change } : c));

  const download = async () => {
    if (!config || downloading) return;
    setDownloading(true);
    setDownloadError(null);
    setProgress({ progress: 0 });
    const offProgress = listen<DownloadProgress>("stt-download-progress", (p) => live.current && setProgress(p));
    const offComplete = listen("stt-download-complete", () => void checkModel());
    try {
      const dir = await invoke<string>("stt_download_parakeet");
      if (live.current) update({ model_path: dir, engine_type: "parakeet" });
      await checkModel();
    } catch (e) {
      if (live.current) setDownloadError(errorText(e));
    } finally {
      offProgress();
      offComplete();
      if (live.current) {
        setDownloading(false);
        setProgress(null);
      }
    }
  };

  const save = async () => {
    if (!config || saving) return;
    setSaving(true);
    try {
      await invoke("stt_configure", { config });
      if (live.current) setSaved(true);
    } catch {
      // The button returns to "Save"; the local settings stay as they are.
    } finally {
      if (live.current) setSaving(false);
    }
  };

  if (!config) {
    return (
      <div className="flex h-32 items-center justify-center text-muted-foreground" aria-label="Loading">
        <LoaderCircleIcon className="size-5 animate-spin" />
      </div>
    );
  }

  const ready = status?.ready === true;
  const sizes = downloading ? sizesText(progress) : null;

  return (
    <div data-slot="stt-settings" className="flex flex-col gap-4">
      <div className="flex gap-4">
        <div className="flex shrink-0 flex-col gap-0.5" style={{ width: SUBSECTION_COLUMN_PX }}>
          {SUBSECTIONS.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              aria-current={shown === id ? "page" : undefined}
              onClick={() => setShown(id)}
              className={mergeClassNames(
                "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs",
                shown === id ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent/60",
              )}
            >
              <Icon className="size-3.5" />
              {label}
            </button>
          ))}
        </div>

        <div className="min-w-0 flex-1">
          {shown === "model" && (
            <div className="flex flex-col gap-3">
              <div className="rounded-lg border border-border p-3">
                <div className="flex items-start justify-between gap-2">
                  <div>
                    <div className="text-sm font-medium">Parakeet v3</div>
                    <div className="text-[11px] text-muted-foreground">~456 MB · Czech fully supported</div>
                  </div>
                  {ready ? (
                    <span className="flex shrink-0 items-center gap-1 rounded-full bg-[#22c55e]/15 px-2 py-0.5 text-[11px] whitespace-nowrap text-[#22c55e]">
                      <CheckIcon className="size-3" /> Ready
                    </span>
                  ) : (
                    <span className="shrink-0 rounded-full bg-muted px-2 py-0.5 text-[11px] whitespace-nowrap text-muted-foreground">Not installed</span>
                  )}
                </div>
                <p className="mt-2 text-xs text-muted-foreground">Local model — no data leaves your machine. Detects language automatically.</p>
                {status && (
                  <div className="mt-1 truncate text-[10px] text-muted-foreground" title={status.model_dir}>
                    {status.model_dir}
                  </div>
                )}
              </div>
              <Button variant="outline" size="sm" className="self-start" disabled={downloading} onClick={() => void download()}>
                {downloading ? <LoaderCircleIcon className="animate-spin" /> : <DownloadIcon />}
                {downloadLabel(downloading, progress, ready)}
              </Button>
              {downloading && (
                <div className="flex flex-col gap-1">
                  <div className="h-1 w-full overflow-hidden rounded-full bg-muted">
                    <div
                      data-slot="download-progress"
                      className="h-full bg-primary"
                      style={{ width: progressPercent(progress), transition: `width ${PROGRESS_BAR_MS}ms ease` }}
                    />
                  </div>
                  {sizes && <div className="text-[11px] text-muted-foreground">{sizes}</div>}
                </div>
              )}
              {downloadError !== null && <div className="text-xs text-red-400">Download failed: {downloadError}</div>}
            </div>
          )}

          {shown === "microphone" && (
            <Field id="stt-device" label="Input device" hint="Parakeet will capture audio from the selected microphone.">
              <select
                id="stt-device"
                value={config.device_name ?? DEFAULT_DEVICE}
                onChange={(e) => update({ device_name: e.target.value === DEFAULT_DEVICE ? null : e.target.value })}
                className="h-8 rounded-md border border-input bg-background px-2 text-xs"
              >
                <option value={DEFAULT_DEVICE}>Default microphone</option>
                {devices.map((name, i) => (
                  <option key={`${i}-${name}`} value={name}>
                    {name}
                  </option>
                ))}
                {config.device_name !== null && !devices.includes(config.device_name) && (
                  <option value={config.device_name} hidden>
                    {config.device_name}
                  </option>
                )}
              </select>
            </Field>
          )}

          {shown === "controls" && (
            <div className="flex flex-col gap-4">
              <Field id="stt-language" label="Language" hint="Transcription language. “Automatic” lets the model detect it on its own.">
                <select
                  id="stt-language"
                  value={config.language || "auto"}
                  onChange={(e) => update({ language: e.target.value })}
                  className="h-8 rounded-md border border-input bg-background px-2 text-xs"
                >
                  {LANGUAGES.map((l) => (
                    <option key={l.code} value={l.code}>
                      {l.label}
                    </option>
                  ))}
                </select>
              </Field>

              <div className="flex flex-col gap-1.5">
                <span className="text-xs font-medium">Activation mode</span>
                <div className="grid grid-cols-2 gap-2">
                  {MODES.map((m) => {
                    const chosen = config.mode === m.id;
                    return (
                      <button
                        key={m.id}
                        type="button"
                        aria-pressed={chosen}
                        onClick={() => update({ mode: m.id })}
                        className={mergeClassNames(
                          "flex items-start gap-2 rounded-lg border p-2.5 text-left",
                          chosen ? "border-primary bg-accent" : "border-border hover:bg-accent/60",
                        )}
                      >
                        {chosen ? <CheckIcon className="mt-0.5 size-3.5 shrink-0" /> : <CircleIcon className="mt-0.5 size-3.5 shrink-0 text-muted-foreground" />}
                        <span>
                          <span className="block text-xs font-medium">{m.title}</span>
                          <span className="block text-[11px] text-muted-foreground">{m.hint}</span>
                        </span>
                      </button>
                    );
                  })}
                </div>
              </div>

              <Field id="stt-shortcut" label="Keyboard shortcut" hint="Click the field and press a key combination.">
                <input
                  id="stt-shortcut"
                  readOnly
                  value={config.shortcut_key}
                  placeholder="Click and press a combination…"
                  onFocus={() => setCapturing(true)}
                  onBlur={() => setCapturing(false)}
                  onKeyDown={(e) => {
                    e.preventDefault();
                    e.stopPropagation();
                    const next = recordShortcut(e);
                    if (next) update({ shortcut_key: next });
                  }}
                  className={mergeClassNames(
                    "h-8 rounded-md border border-input bg-background px-2 font-mono text-xs outline-none",
                    capturing && "ring-2 ring-ring",
                  )}
                />
                {capturing && <p className="text-[11px] text-muted-foreground">Press a combination (e.g. Ctrl+Shift+Space)…</p>}
              </Field>
            </div>
          )}
        </div>
      </div>

      <div className="flex justify-end border-t border-border pt-3">
        <Button size="sm" disabled={saving} onClick={() => void save()}>
          {saving ? (
            <>
              <LoaderCircleIcon className="animate-spin" /> Saving…
            </>
          ) : saved ? (
            <>
              <CheckIcon /> Saved
            </>
          ) : (
            "Save"
          )}
        </Button>
      </div>
    </div>
  );
}
