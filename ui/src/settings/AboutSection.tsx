import { CircleCheck, Download, LoaderCircle } from "lucide-react";
import { useUpdater, type UpdaterState } from "../app/updater";
import { Button } from "../kit";
import { AppLogo } from "../titlebar/AppLogo";

type UpdateRowView =
  | { kind: "downloading"; description: string }
  | { kind: "error"; description: string }
  | { kind: "available"; description: string; version: string }
  | { kind: "current"; description: string };

/** What the update row says, by the first matching state. */
export function updateRowView({ status, latestVersion }: Pick<UpdaterState, "status" | "latestVersion">): UpdateRowView {
  if (status === "downloading")
    return { kind: "downloading", description: "Downloading the latest version. The app restarts when it's ready." };
  if (status === "error") return { kind: "error", description: "The update couldn't be installed. Dismiss and try again." };
  if (status !== "idle" && latestVersion)
    return { kind: "available", description: `Version ${latestVersion} is available.`, version: latestVersion };
  return { kind: "current", description: "You're on the latest version. Updates are checked automatically." };
}

function UpdateRow() {
  const updater = useUpdater();
  const view = updateRowView(updater);
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="min-w-0">
        <div className="text-xs font-medium">Updates</div>
        <div className="text-[11px] leading-4 text-muted-foreground">{view.description}</div>
      </div>
      <div className="shrink-0">
        {view.kind === "downloading" && (
          <span className="flex items-center gap-1.5 text-xs text-muted-foreground">
            <LoaderCircle className="size-3.5 animate-spin" /> Updating…
          </span>
        )}
        {view.kind === "error" && (
          <Button size="sm" variant="destructive" onClick={updater.dismissError}>
            Dismiss
          </Button>
        )}
        {view.kind === "available" && (
          <Button size="sm" onClick={updater.install}>
            <Download /> Update to v{view.version}
          </Button>
        )}
        {view.kind === "current" && (
          <span className="flex items-center gap-1.5 text-xs text-muted-foreground">
            <CircleCheck className="size-3.5 text-[#22c55e]" /> Up to date
          </span>
        )}
      </div>
    </div>
  );
}

export function AboutSection() {
  const { currentVersion, checksForUpdates } = useUpdater();
  return (
    <div className="flex flex-col">
      <div className="flex items-center gap-3">
        <div className="flex size-12 items-center justify-center rounded-lg border border-border">
          <AppLogo size={32} />
        </div>
        <div>
          <div className="text-sm font-semibold">Brivane</div>
          <div className="text-xs text-muted-foreground">{currentVersion ? `Version ${currentVersion}` : "Desktop"}</div>
        </div>
      </div>
      {checksForUpdates && (
        <div className="mt-4 border-t border-border pt-4">
          <UpdateRow />
        </div>
      )}
    </div>
  );
}
