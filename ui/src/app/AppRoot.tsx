import { lazy, Suspense, useCallback, useState } from "react";
import { useSpaces } from "../spaces/useSpaces";
import { AppFrame, LoadingScreen } from "./AppFrame";
import { SpaceLayers } from "./SpaceLayers";
import { useAppSession } from "../auth/useAppSession";
// Mount points of the other areas: each area's component takes the place of its stand-in here.
import { ScreenshotPanel } from "../screenshots/ScreenshotPanel";
import { SignInScreen } from "../auth/SignInScreen";
import { WorkspaceView } from "../workspace-view/WorkspaceView";
import { WorkspaceWheel } from "../wheel/WorkspaceWheel";
import { useAnyDialogOpen } from "../kit/openDialogs";

const SettingsDialog = lazy(() => import("../settings/settings-dialog").then((m) => ({ default: m.SettingsDialog })));

const TOOL_PANEL_INSET_CLOSED = 16;

export function AppRoot() {
  const session = useAppSession();
  if (session.isPending || session.awaitingBrowser) {
    return (
      <AppFrame>
        <LoadingScreen message={session.awaitingBrowser ? "Waiting for browser sign-in" : "Checking session"} />
      </AppFrame>
    );
  }
  if (!session.user) {
    return (
      <AppFrame>
        <SignInScreen
          isLoading={session.awaitingBrowser || session.isRefetching}
          error={session.authError}
          onLogin={session.startSignIn}
        />
      </AppFrame>
    );
  }
  return <MainWorkspace onLogout={session.signOut} logoutPending={session.logoutPending} />;
}

function MainWorkspace({ onLogout, logoutPending }: { onLogout: () => void; logoutPending: boolean }) {
  const { spaces, activeSpace, setActiveId, createSpace, togglePin, deleteSpace, updateSpace } = useSpaces();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [screenshotOpen, setScreenshotOpen] = useState(false);
  const [spaceOverlayOpen, setSpaceOverlayOpen] = useState(false);
  const [toolPanelInset, setToolPanelInset] = useState(TOOL_PANEL_INSET_CLOSED);

  const activeId = activeSpace?.id ?? null;
  // Any modal dialog of the kit too (confirmations, approvals): a native web view would cover its buttons.
  const dialogOpen = useAnyDialogOpen();
  const isOverlayOpen = settingsOpen || screenshotOpen || spaceOverlayOpen || dialogOpen;
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback((open: boolean) => !open && setSettingsOpen(false), []);

  return (
    <AppFrame className="flex" workflowTitle={activeSpace?.name}>
      <WorkspaceWheel
        spaces={spaces}
        activeSpaceId={activeId}
        onSelectSpace={setActiveId}
        onCreateSpace={createSpace}
        onTogglePin={togglePin}
        onDeleteSpace={deleteSpace}
        onUpdateSpace={updateSpace}
        onOverlayOpenChange={setSpaceOverlayOpen}
      />
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsDialog open onOpenChange={closeSettings} initialTab="ai" />
        </Suspense>
      )}
      <ScreenshotPanel onOpenChange={setScreenshotOpen} rightOffset={toolPanelInset} />
      <main data-slot="main-area" className="relative min-w-0 flex-1 overflow-hidden">
        {!activeSpace && (
          <div className="flex h-full flex-col items-center justify-center gap-1">
            <div className="text-sm text-muted-foreground">Select or create a workspace to begin</div>
            <div className="text-xs text-muted-foreground/60">Use the sidebar to manage spaces</div>
          </div>
        )}
        <SpaceLayers
          spaces={spaces}
          activeId={activeId}
          renderView={(space, isActive) => (
            <WorkspaceView
              spaceId={space.id}
              defaultUrl={space.defaultUrl}
              workdir={space.workdir}
              isActive={isActive}
              isOverlayOpen={isOverlayOpen}
              onToolPanelInsetChange={setToolPanelInset}
              onOpenSettings={openSettings}
              onLogout={onLogout}
              logoutPending={logoutPending}
            />
          )}
        />
      </main>
    </AppFrame>
  );
}
