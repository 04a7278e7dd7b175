import { Maximize2, Minimize2, Minus, Square, X } from "lucide-react";
import type { MouseEvent, ReactNode } from "react";
import { useUpdater } from "../app/updater";
import { Tooltip } from "../kit";
import { currentWindow } from "../platform";
import { AppLogo } from "./AppLogo";
import { useFullscreen } from "./useFullscreen";

export interface TitleBarProps {
  /** The active space's name; "No workflow selected" without one. */
  workflowTitle?: string;
}

const ignore = () => {};

/** What a press of the bar (outside the window controls) does. */
export function barPressAction(button: number, clickCount: number, isFullscreen: boolean): "drag" | "none" {
  return button === 0 && clickCount === 1 && !isFullscreen ? "drag" : "none";
}

function ControlButton({
  label,
  tooltip,
  onClick,
  children,
}: {
  label: string;
  tooltip: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <Tooltip content={tooltip}>
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className="group relative flex h-7 w-8 items-center justify-center rounded text-sidebar-foreground/80 transition-transform hover:text-sidebar-foreground active:scale-95 [&_svg]:size-3.5"
      >
        {children}
        <span className="pointer-events-none absolute inset-x-1.5 bottom-0 h-px bg-[#22c55e]/80 opacity-0 transition-opacity group-hover:opacity-100" />
      </button>
    </Tooltip>
  );
}

export function TitleBar({ workflowTitle }: TitleBarProps) {
  const { currentVersion } = useUpdater();
  const { isFullscreen, toggleFullscreen } = useFullscreen();

  const onMouseDown = (event: MouseEvent) => {
    if (barPressAction(event.button, event.detail, isFullscreen) === "drag") currentWindow.startDragging().catch(ignore);
  };
  const onDoubleClick = () => {
    if (isFullscreen) void toggleFullscreen();
    else currentWindow.toggleMaximize().catch(ignore);
  };
  // A press inside the controls never starts a drag, and a double click there is not the bar's.
  const keepFromBar = (event: MouseEvent) => event.stopPropagation();

  return (
    <header
      data-slot="title-bar"
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      className="relative flex h-10 shrink-0 items-center justify-between border-b border-sidebar-border bg-sidebar px-2 text-sidebar-foreground select-none"
    >
      <div
        aria-hidden="true"
        className="pointer-events-none absolute inset-0 overflow-hidden"
        style={{
          background:
            "radial-gradient(circle at 18% 0%, color-mix(in srgb, var(--primary) 18%, transparent), transparent 38%)",
        }}
      >
        <div className="absolute inset-x-0 top-0 h-px bg-sidebar-foreground/10" />
      </div>

      <div className="relative flex min-w-0 items-center gap-2">
        <div className="flex size-6 shrink-0 items-center justify-center rounded-md border border-sidebar-border">
          <AppLogo size={18} />
        </div>
        <span className="truncate text-xs font-semibold">Brivane</span>
        <span
          data-slot="version-badge"
          className="hidden shrink-0 rounded-full border border-sidebar-border px-1.5 py-px text-[9px] tracking-wide text-sidebar-muted-foreground uppercase sm:inline-block"
        >
          {currentVersion ? `desktop v${currentVersion}` : "desktop"}
        </span>
      </div>

      <div className="pointer-events-none absolute left-1/2 hidden max-w-[42%] -translate-x-1/2 items-center gap-2 sm:flex">
        <span className="h-px w-5 shrink-0 bg-sidebar-border" />
        <span
          data-slot="workflow-title"
          className="truncate rounded-full border border-sidebar-border bg-sidebar-accent/60 px-2.5 py-0.5 text-[11px] text-sidebar-foreground/90"
        >
          {workflowTitle || "No workflow selected"}
        </span>
        <span className="h-px w-5 shrink-0 bg-sidebar-border" />
      </div>

      <div
        data-slot="window-controls"
        onMouseDown={keepFromBar}
        onDoubleClick={keepFromBar}
        className="relative flex items-center rounded-md bg-white/[0.03]"
      >
        <ControlButton label="Hide window" tooltip="Hide" onClick={() => currentWindow.minimize().catch(ignore)}>
          <Minus />
        </ControlButton>
        <ControlButton label="Resize window" tooltip="Resize" onClick={() => currentWindow.toggleMaximize().catch(ignore)}>
          <Square />
        </ControlButton>
        <ControlButton
          label={isFullscreen ? "Exit fullscreen" : "Enter fullscreen"}
          tooltip={isFullscreen ? "Exit fullscreen (F11)" : "Fullscreen (F11)"}
          onClick={() => void toggleFullscreen()}
        >
          {isFullscreen ? <Minimize2 /> : <Maximize2 />}
        </ControlButton>
        <ControlButton label="Close window" tooltip="Close" onClick={() => currentWindow.close().catch(ignore)}>
          <X />
        </ControlButton>
      </div>
    </header>
  );
}
