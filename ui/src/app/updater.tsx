import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { appVersion, checkForUpdate, downloadAndInstallUpdate, restartApp, type UpdateOffer } from "../platform";
import { nextUpdateState, type UpdateStatus } from "./updateState";

// The running version and the self-update: a check of the feed at mount and every hour, the offer
// remembered, and on the user's click the installation followed by a restart.

export type { UpdateStatus } from "./updateState";

export const UPDATE_CHECK_PERIOD_MS = 3_600_000;
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;
/** What the native updater answers when the build names no feed. */
const NO_FEED = "No update feed is configured";

export interface UpdaterState {
  currentVersion: string;
  /** False while no update feed is checked: nothing may then claim the version is current. */
  checksForUpdates: boolean;
  latestVersion: string | null;
  status: UpdateStatus;
  install: () => void;
  dismissError: () => void;
}

const initial: UpdaterState = {
  currentVersion: "",
  checksForUpdates: false,
  latestVersion: null,
  status: "idle",
  install: () => {},
  dismissError: () => {},
};

const UpdaterContext = createContext<UpdaterState>(initial);

export function useUpdater(): UpdaterState {
  return useContext(UpdaterContext);
}

export function UpdaterProvider({ children }: { children?: ReactNode }) {
  const [currentVersion, setCurrentVersion] = useState("");
  const [checksForUpdates, setChecksForUpdates] = useState(false);
  const [latestVersion, setLatestVersion] = useState<string | null>(null);
  const [status, setStatus] = useState<UpdateStatus>("idle");
  const offer = useRef<UpdateOffer | null>(null);
  const statusRef = useRef<UpdateStatus>("idle");
  const move = useCallback((event: Parameters<typeof nextUpdateState>[1]) => {
    statusRef.current = nextUpdateState(statusRef.current, event);
    setStatus(statusRef.current);
  }, []);

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setCurrentVersion(typeof v === "string" ? v : ""),
      () => {},
    );
    const check = () => {
      checkForUpdate(UPDATE_CHECK_TIMEOUT_MS).then(
        (found) => {
          if (!live) return;
          setChecksForUpdates(true);
          if (!found) return;
          offer.current = found;
          setLatestVersion(found.version);
          move("found");
        },
        (error) => live && setChecksForUpdates(String(error) !== NO_FEED),
      );
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_PERIOD_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [move]);

  const install = useCallback(() => {
    const chosen = offer.current;
    if (!chosen || statusRef.current === "downloading") return;
    move("install");
    downloadAndInstallUpdate(chosen.rid)
      .then(() => restartApp())
      .catch(() => move("failed"));
  }, [move]);

  const dismissError = useCallback(() => move("dismiss"), [move]);

  return (
    <UpdaterContext.Provider value={{ currentVersion, checksForUpdates, latestVersion, status, install, dismissError }}>
      {children}
    </UpdaterContext.Provider>
  );
}
