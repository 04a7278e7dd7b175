import { FolderOpen, LoaderCircle, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { Button, SettingsRow } from "../kit";
import { mergeClassNames } from "../kit";
import { deleteAllScreenshots, openScreenshotsFolder, screenshotsSize, sizeText } from "./screenshotFiles";
import { loadShortcut, recordShortcut, saveShortcut } from "./shortcut";

const SAVED_MS = 2000;
const CONFIRM_MS = 3000;

/** The "Screenshots" section of the settings: capture shortcut, storage, folder and deleting all. */
export function ScreenshotSettings() {
  const [saved, setSaved] = useState<string | null>(null);
  const [recorded, setRecorded] = useState("");
  const [recording, setRecording] = useState(false);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [size, setSize] = useState<number | null>(null);
  const [armed, setArmed] = useState(false);
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    let live = true;
    void loadShortcut().then((s) => {
      if (!live) return;
      setSaved(s);
      setRecorded(s);
    });
    screenshotsSize().then(
      (n) => live && setSize(n),
      () => live && setSize(0),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!justSaved) return;
    const timer = setTimeout(() => setJustSaved(false), SAVED_MS);
    return () => clearTimeout(timer);
  }, [justSaved]);

  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), CONFIRM_MS);
    return () => clearTimeout(timer);
  }, [armed]);

  const save = async () => {
    setSaving(true);
    try {
      await saveShortcut(recorded);
      setSaved(recorded);
      setJustSaved(true);
    } catch {
      // The saved value stays as it was.
    } finally {
      setSaving(false);
    }
  };

  const deleteAll = async () => {
    if (!armed) {
      setArmed(true);
      return;
    }
    setArmed(false);
    setDeleting(true);
    await deleteAllScreenshots();
    setDeleting(false);
    setSize(0);
  };

  const openFolder = () => {
    openScreenshotsFolder().catch((err: unknown) => console.error("[screenshot] open folder failed", err));
  };

  return (
    <div className="flex flex-col">
      <SettingsRow title="Capture shortcut" description="Starts a region screenshot from anywhere.">
        <div className="flex items-center gap-2">
          <div className="relative">
            <input
              readOnly
              aria-label="Capture shortcut"
              value={recorded}
              placeholder="Click and press a combination…"
              onFocus={() => setRecording(true)}
              onBlur={() => setRecording(false)}
              onKeyDown={(e) => {
                e.preventDefault();
                e.stopPropagation();
                const next = recordShortcut(e);
                if (next) setRecorded(next);
              }}
              className={mergeClassNames(
                "h-8 w-56 rounded-md border border-input bg-background px-2 font-mono text-xs outline-none",
                recording && "ring-2 ring-ring",
              )}
            />
            {recording && <span className="absolute top-full left-0 mt-0.5 text-[10px] whitespace-nowrap text-muted-foreground">Press a combination (e.g. Ctrl+Shift+S)…</span>}
          </div>
          <Button size="sm" disabled={saving || saved === null || recorded === saved} onClick={() => void save()}>
            {saving ? (
              <>
                <LoaderCircle className="animate-spin" /> Saving…
              </>
            ) : justSaved ? (
              "Saved"
            ) : (
              "Save"
            )}
          </Button>
        </div>
      </SettingsRow>
      <SettingsRow title="Storage" description={size === null ? undefined : `${sizeText(size)} on disk`}>
        <Button size="sm" variant="outline" onClick={openFolder}>
          <FolderOpen /> Open screenshots folder
        </Button>
      </SettingsRow>
      <SettingsRow title="Delete screenshots" description="Removes every screenshot file from the folder.">
        <Button size="sm" variant={armed ? "destructive" : "outline"} disabled={deleting} onClick={() => void deleteAll()}>
          {deleting ? <LoaderCircle className="animate-spin" /> : <Trash2 />}
          {armed ? "Click again to confirm" : "Delete all screenshots"}
        </Button>
      </SettingsRow>
    </div>
  );
}
