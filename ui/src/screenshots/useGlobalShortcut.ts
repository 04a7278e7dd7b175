// Holds one global shortcut registered for as long as the component is mounted with it. A
// registration that fails (another program holds the accelerator) is tried again every 250 ms.

import { useEffect, useRef } from "react";
import { registerShortcut, unregisterShortcut, type UnlistenFn } from "../platform";

export const SHORTCUT_RETRY_MS = 250;

export function useGlobalShortcut(accelerator: string, onPressed: () => void): void {
  const handler = useRef(onPressed);
  handler.current = onPressed;

  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopListening: UnlistenFn | null = null;

    const release = (stop: UnlistenFn) => {
      stop();
      unregisterShortcut(accelerator).catch(() => {});
    };

    const attempt = async () => {
      timer = undefined;
      try {
        const stop = await registerShortcut(accelerator, (state) => {
          if (state === "Pressed") handler.current();
        });
        if (live) stopListening = stop;
        else release(stop);
      } catch {
        if (live) timer = setTimeout(attempt, SHORTCUT_RETRY_MS);
      }
    };

    timer = setTimeout(attempt, 0);
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
      if (stopListening) release(stopListening);
    };
  }, [accelerator]);
}
