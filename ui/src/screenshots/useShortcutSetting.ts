// The capture shortcut as the page knows it: loaded once, then replaced by every change notice.

import { useEffect, useState } from "react";
import { DEFAULT_SHORTCUT, loadShortcut, SHORTCUT_CHANGED_EVENT } from "./shortcut";

export function useShortcutSetting(): string {
  const [shortcut, setShortcut] = useState(DEFAULT_SHORTCUT);
  useEffect(() => {
    let live = true;
    let changed = false;
    void loadShortcut().then((s) => {
      if (live && !changed) setShortcut(s);
    });
    const onChanged = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (typeof detail !== "string") return;
      changed = true;
      setShortcut(detail);
    };
    window.addEventListener(SHORTCUT_CHANGED_EVENT, onChanged);
    return () => {
      live = false;
      window.removeEventListener(SHORTCUT_CHANGED_EVENT, onChanged);
    };
  }, []);
  return shortcut;
}
