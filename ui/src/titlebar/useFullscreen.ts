import { useCallback, useEffect, useRef, useState } from "react";
import { currentWindow } from "../platform";

export interface Fullscreen {
  isFullscreen: boolean;
  toggleFullscreen: () => Promise<void>;
}

/**
 * The window's full-screen state and its toggle, also bound to F11 anywhere in the page while
 * mounted. A failed window operation changes nothing.
 */
export function useFullscreen(): Fullscreen {
  const [isFullscreen, setIsFullscreen] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    currentWindow.isFullscreen().then(
      (value) => mounted.current && setIsFullscreen(Boolean(value)),
      () => {},
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const toggleFullscreen = useCallback(async () => {
    try {
      const now = Boolean(await currentWindow.isFullscreen());
      await currentWindow.setFullscreen(!now);
      if (mounted.current) setIsFullscreen(!now);
    } catch {
      // the window keeps its state and so does the hook
    }
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "F11") return;
      event.preventDefault();
      void toggleFullscreen();
    };
    window.addEventListener("keydown", onKeyDown, { capture: true });
    return () => window.removeEventListener("keydown", onKeyDown, { capture: true });
  }, [toggleFullscreen]);

  return { isFullscreen, toggleFullscreen };
}
