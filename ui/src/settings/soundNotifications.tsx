import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { invoke } from "../platform";
import { setChimeEnabled } from "../terminal/chime";

// Whether a chime plays when a long agent run ends. Kept in browser storage for the first paint and
// in an app-data file, which wins once it has been read.

export const SOUND_NOTIFICATIONS_KEY = "brivane-sound-notifications";

export interface SoundNotifications {
  soundEnabled: boolean;
  setSoundEnabled: (enabled: boolean) => void;
}

const SoundNotificationsContext = createContext<SoundNotifications>({ soundEnabled: true, setSoundEnabled: () => {} });

export function useSoundNotifications(): SoundNotifications {
  return useContext(SoundNotificationsContext);
}

function initialValue(): boolean {
  try {
    return localStorage.getItem(SOUND_NOTIFICATIONS_KEY) !== "false";
  } catch {
    return true;
  }
}

export function SoundNotificationsProvider({ children }: { children?: ReactNode }) {
  const [soundEnabled, setValue] = useState(initialValue);

  useEffect(() => {
    let live = true;
    invoke<string | null>("load_app_data", { key: SOUND_NOTIFICATIONS_KEY }).then(
      (text) => {
        if (!live || (text !== "true" && text !== "false")) return;
        setValue(text === "true");
        setChimeEnabled(text === "true");
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const setSoundEnabled = useCallback((enabled: boolean) => {
    const text = enabled ? "true" : "false";
    setValue(enabled);
    setChimeEnabled(enabled);
    try {
      localStorage.setItem(SOUND_NOTIFICATIONS_KEY, text);
    } catch {
      // browser storage unavailable: the app-data file still keeps the choice
    }
    invoke("save_app_data", { key: SOUND_NOTIFICATIONS_KEY, value: text }).catch(() => {});
  }, []);

  return (
    <SoundNotificationsContext.Provider value={{ soundEnabled, setSoundEnabled }}>{children}</SoundNotificationsContext.Provider>
  );
}
