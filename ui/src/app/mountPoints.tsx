// The components that other areas put into the app root, with the properties the app root gives
// them. Each area's own component replaces the stand-in here by its import in AppRoot.tsx (or in
// bootstrap.tsx for the overlay route). The stand-ins draw nothing.

import type { ReactNode } from "react";
import type { CreateSpaceResult, NewSpaceInput, Space, SpacePatch } from "../spaces/spaceModel";

export interface WorkspaceViewProps {
  spaceId: string;
  defaultUrl?: string;
  workdir?: string;
  isActive: boolean;
  isOverlayOpen: boolean;
  onToolPanelInsetChange: (inset: number) => void;
  onOpenSettings: () => void;
  onLogout: () => void;
  logoutPending: boolean;
}

export interface WorkspaceWheelProps {
  spaces: Space[];
  activeSpaceId: string | null;
  onSelectSpace: (id: string) => void;
  onCreateSpace: (input: NewSpaceInput) => Promise<CreateSpaceResult>;
  onTogglePin: (id: string) => void;
  onDeleteSpace: (id: string) => void | Promise<void>;
  onUpdateSpace: (id: string, patch: SpacePatch) => void;
  onOverlayOpenChange?: (open: boolean) => void;
}

export interface ScreenshotPanelProps {
  onOpenChange: (open: boolean) => void;
  rightOffset?: number;
}

export interface SignInScreenProps {
  isLoading: boolean;
  error: string | null;
  onLogin: () => void;
}

export function WorkspaceView(props: WorkspaceViewProps) {
  return <div data-slot="workspace-view" data-space-id={props.spaceId} className="h-full w-full" />;
}

export function WorkspaceWheel(_props: WorkspaceWheelProps) {
  return null;
}

export function ScreenshotPanel(_props: ScreenshotPanelProps) {
  return null;
}

export function SignInScreen(_props: SignInScreenProps) {
  return <div data-slot="sign-in" className="h-full w-full" />;
}

export function RegionOverlay() {
  return null;
}

/** Wraps the app root; the agent control server's sync takes its place. */
export function AiControlSync({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
