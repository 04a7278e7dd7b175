import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { currentWindow, invoke } from "../platform";

// On a Mac the user may keep the system's own window bar instead of the drawn one. Elsewhere the
// drawn title bar is always shown.

export const NATIVE_WINDOW_BAR_KEY = "brivane-native-window-bar";

export interface NativeWindowBar {
  isMac: boolean;
  nativeBar: boolean;
}

const detectMac = () => typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

const NativeWindowBarContext = createContext<NativeWindowBar>({ isMac: detectMac(), nativeBar: false });

export function useNativeWindowBar(): NativeWindowBar {
  return useContext(NativeWindowBarContext);
}

function initialFlag(isMac: boolean): boolean {
  if (!isMac) return false;
  try {
    const stored = localStorage.getItem(NATIVE_WINDOW_BAR_KEY);
    return stored === null || stored === "true";
  } catch {
    return true;
  }
}

export function NativeWindowBarProvider({ children }: { children?: ReactNode }) {
  const [isMac] = useState(detectMac);
  const [nativeBar, setNativeBar] = useState(() => initialFlag(isMac));

  useEffect(() => {
    if (!isMac) return;
    let live = true;
    invoke<string | null>("load_app_data", { key: NATIVE_WINDOW_BAR_KEY }).then(
      (value) => {
        if (live && (value === "true" || value === "false")) setNativeBar(value === "true");
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [isMac]);

  useEffect(() => {
    if (isMac) currentWindow.setDecorations(nativeBar).catch(() => {});
  }, [isMac, nativeBar]);

  return <NativeWindowBarContext.Provider value={{ isMac, nativeBar }}>{children}</NativeWindowBarContext.Provider>;
}
