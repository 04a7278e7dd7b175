import { AudioLinesIcon } from "lucide-react";
import { mergeClassNames } from "../kit";
import type { DictationPhase } from "./dictationRules";

export interface MicrophoneButtonProps {
  phase: DictationPhase;
  onStart: () => void;
  onStop: () => void;
}

/** Starts a recording when idle and stops it while recording; disabled while transcribing. */
export function MicrophoneButton({ phase, onStart, onStop }: MicrophoneButtonProps) {
  const recording = phase === "recording";
  const label = recording ? "Stop listening" : "Start listening";
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={recording}
      disabled={phase === "transcribing"}
      onClick={() => (recording ? onStop() : onStart())}
      className={mergeClassNames(
        "flex size-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-50",
        recording && "animate-pulse bg-accent text-[#22c55e] hover:text-[#4ade80]",
      )}
    >
      <AudioLinesIcon className="size-4" />
    </button>
  );
}
