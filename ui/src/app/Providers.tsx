import type { ReactNode } from "react";
import { ActivityProvider } from "../activity/ActivityContext";
import { ConfirmProvider, ErrorBoundary } from "../kit";
import { SoundNotificationsProvider } from "../settings/soundNotifications";
import { NativeWindowBarProvider } from "../titlebar/nativeWindowBar";
import { AppRoot } from "./AppRoot";
import { AiControlSyncProvider } from "../ai-control/AiControlSyncProvider";
import { UpdaterProvider } from "./updater";

/** The shared providers of window "main", outermost first, around the app root. */
export function MainProviders({ children }: { children?: ReactNode }) {
  return (
    <ErrorBoundary label="app">
      <NativeWindowBarProvider>
        <SoundNotificationsProvider>
          <UpdaterProvider>
            <ActivityProvider>
              <ConfirmProvider>
                <AiControlSyncProvider>{children}</AiControlSyncProvider>
              </ConfirmProvider>
            </ActivityProvider>
          </UpdaterProvider>
        </SoundNotificationsProvider>
      </NativeWindowBarProvider>
    </ErrorBoundary>
  );
}

export function MainRoute() {
  return (
    <MainProviders>
      <AppRoot />
    </MainProviders>
  );
}
