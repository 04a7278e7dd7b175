import { CircleAlertIcon, InfoIcon, LoaderCircleIcon, SquareIcon, XIcon } from "lucide-react";
import { mergeClassNames } from "../kit";
import { AudioLevelMeter } from "./AudioLevelMeter";
import {
  BANNER_MAX_WIDTH_PX,
  OVERLAY_BOTTOM_PX,
  OVERLAY_FADE_MS,
  OVERLAY_HIDDEN_DROP_PX,
  type Banner,
  type DictationPhase,
} from "./dictationRules";

export interface DictationOverlayProps {
  phase: DictationPhase;
  level: number;
  banner: Banner | null;
  onStop: () => void;
  onDismiss: () => void;
}

const capsule = "flex items-center gap-2.5 rounded-full border border-border bg-card/95 px-3.5 py-1.5 text-xs shadow-lg backdrop-blur";

/** The floating capsule at the bottom of the window: recording, transcribing, or a banner. */
export function DictationOverlay({ phase, level, banner, onStop, onDismiss }: DictationOverlayProps) {
  const visible = phase !== "idle" || banner !== null;
  return (
    <div
      data-slot="dictation-overlay"
      data-visible={visible}
      className={mergeClassNames("fixed left-1/2 z-50", !visible && "pointer-events-none")}
      style={{
        bottom: OVERLAY_BOTTOM_PX,
        opacity: visible ? 1 : 0,
        transform: `translate(-50%, ${visible ? 0 : OVERLAY_HIDDEN_DROP_PX}px)`,
        transition: `opacity ${OVERLAY_FADE_MS}ms ease, transform ${OVERLAY_FADE_MS}ms ease`,
      }}
    >
      {phase === "recording" && (
        <div className={capsule}>
          <span className="relative flex size-3 items-center justify-center">
            <span className="absolute inline-flex size-full animate-ping rounded-full bg-red-500/60" />
            <span className="relative size-2 rounded-full bg-red-500" />
          </span>
          <span className="font-semibold tracking-wider text-red-400">REC</span>
          <AudioLevelMeter level={level} />
          <button
            type="button"
            title="Stop recording"
            aria-label="Stop recording"
            onClick={onStop}
            className="flex size-6 items-center justify-center rounded-full bg-accent text-foreground hover:bg-destructive/80"
          >
            <SquareIcon className="size-3 fill-current" />
          </button>
        </div>
      )}
      {phase === "transcribing" && (
        <div className={capsule}>
          <LoaderCircleIcon className="size-4 animate-spin text-muted-foreground" />
          <span>Transcribing…</span>
        </div>
      )}
      {phase === "idle" && banner && (
        <div className={capsule} style={{ maxWidth: BANNER_MAX_WIDTH_PX }} role={banner.kind === "error" ? "alert" : "status"}>
          {banner.kind === "error" ? (
            <CircleAlertIcon className="size-4 shrink-0 text-red-400" />
          ) : (
            <InfoIcon className="size-4 shrink-0 text-muted-foreground" />
          )}
          <span
            title={banner.text}
            className={mergeClassNames("min-w-0 truncate", banner.kind === "error" ? "text-red-400" : "text-muted-foreground")}
          >
            {banner.text}
          </span>
          <button
            type="button"
            title="Dismiss"
            aria-label="Dismiss"
            onClick={onDismiss}
            className="flex size-5 shrink-0 items-center justify-center rounded-full text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <XIcon className="size-3" />
          </button>
        </div>
      )}
    </div>
  );
}
