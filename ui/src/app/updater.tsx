import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { appVersion } from "../platform";

// The running version and the state of the self-update. The periodic check of the update feed and
// the installation join here with the update check; until then the state stays "idle".

export type UpdateStatus = "idle" | "available" | "downloading" | "error";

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

  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => live && setCurrentVersion(typeof v === "string" ? v : ""),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return <UpdaterContext.Provider value={{ ...initial, currentVersion }}>{children}</UpdaterContext.Provider>;
}
