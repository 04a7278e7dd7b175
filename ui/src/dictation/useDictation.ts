// The dictation controller of one workspace view: start and stop a recording, poll the level while
// it runs, deliver the transcript to the pane active when it arrives (or the clipboard), keep the
// shared history, show banners, and answer the global shortcut while the view is shown.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../platform";
import { copyText, typeIntoTerminal } from "../workspace-view/deliverText";
import { claimDictationShortcut } from "./dictationShortcut";
import {
  BANNER_MS,
  COPIED_TEXT,
  LEVEL_POLL_MS,
  NO_SPEECH_TEXT,
  SAVED_TO_HISTORY_TEXT,
  shortcutAction,
  type Banner,
  type DictationPhase,
  type HistoryEntry,
} from "./dictationRules";
import { clearSttHistory, recordTranscript, useSttHistory } from "./sttHistory";
import type { SttConfig } from "./sttTypes";

export interface Dictation {
  config: SttConfig | null;
  phase: DictationPhase;
  level: number;
  banner: Banner | null;
  dismissBanner: () => void;
  history: readonly HistoryEntry[];
  start: () => void;
  stop: () => void;
  clearHistory: () => void;
  /** Types a history entry into the active pane; false when the view has none. */
  insertFromHistory: (text: string) => boolean;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function useDictation(activePaneId: string | null, isShown: boolean): Dictation {
  const [config, setConfig] = useState<SttConfig | null>(null);
  const [phase, setPhaseState] = useState<DictationPhase>("idle");
  const [level, setLevel] = useState(0);
  const [banner, setBanner] = useState<Banner | null>(null);
  const history = useSttHistory();

  const phaseRef = useRef(phase);
  const activeRef = useRef(activePaneId);
  activeRef.current = activePaneId;
  const setPhase = useCallback((next: DictationPhase) => {
    phaseRef.current = next;
    setPhaseState(next);
  }, []);

  useEffect(() => {
    let live = true;
    invoke<SttConfig>("stt_get_config").then(
      (c) => live && setConfig(c),
      (e: unknown) => console.error("[stt] reading the settings failed", e),
    );
    return () => {
      live = false;
    };
  }, []);

  const start = useCallback(() => {
    if (phaseRef.current !== "idle") return;
    setBanner(null);
    invoke("stt_start").then(
      () => setPhase("recording"),
      (e: unknown) => setBanner({ kind: "error", text: errorText(e) }),
    );
  }, [setPhase]);

  const stop = useCallback(() => {
    if (phaseRef.current !== "recording") return;
    setPhase("transcribing");
    setBanner(null);
    void (async () => {
      try {
        const text = String((await invoke<string>("stt_stop")) ?? "").trim();
        if (!text) {
          setBanner({ kind: "info", text: NO_SPEECH_TEXT });
          return;
        }
        const target = activeRef.current;
        if (target) {
          await typeIntoTerminal(target, text);
        } else {
          const copied = await copyText(text).then(
            () => true,
            () => false,
          );
          setBanner({ kind: "info", text: copied ? COPIED_TEXT : SAVED_TO_HISTORY_TEXT });
        }
        recordTranscript(text);
      } catch (e) {
        setBanner({ kind: "error", text: errorText(e) });
      } finally {
        setPhase("idle");
      }
    })();
  }, [setPhase]);

  // The level follows the microphone while recording and drops to 0 afterwards.
  useEffect(() => {
    if (phase !== "recording") {
      setLevel(0);
      return;
    }
    const timer = setInterval(() => {
      invoke<number>("stt_audio_level").then(
        (v) => phaseRef.current === "recording" && typeof v === "number" && setLevel(v),
        () => {},
      );
    }, LEVEL_POLL_MS);
    return () => clearInterval(timer);
  }, [phase]);

  useEffect(() => {
    if (!banner) return;
    const timer = setTimeout(() => setBanner(null), BANNER_MS[banner.kind]);
    return () => clearTimeout(timer);
  }, [banner]);

  // The shortcut belongs to the shown view; mode and accelerator are those read at creation.
  const accelerator = config?.shortcut_key.trim() ? config.shortcut_key : null;
  const mode = config?.mode ?? "toggle";
  useEffect(() => {
    if (!isShown || !accelerator) return;
    return claimDictationShortcut(accelerator, (state) => {
      const action = shortcutAction(mode, phaseRef.current, state);
      if (action === "start") start();
      else if (action === "stop") stop();
    });
  }, [isShown, accelerator, mode, start, stop]);

  const insertFromHistory = useCallback((text: string) => {
    const target = activeRef.current;
    if (!target) return false;
    void typeIntoTerminal(target, text).catch(() => {});
    return true;
  }, []);

  return {
    config,
    phase,
    level,
    banner,
    dismissBanner: useCallback(() => setBanner(null), []),
    history,
    start,
    stop,
    clearHistory: clearSttHistory,
    insertFromHistory,
  };
}
