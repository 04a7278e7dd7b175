// The components that other areas put into the app root, with the properties the app root gives
// them. Each area's own component replaces the stand-in here by its import in AppRoot.tsx (or in
// Providers.tsx and bootstrap.tsx). The stand-ins draw nothing.

export interface ScreenshotPanelProps {
  onOpenChange: (open: boolean) => void;
  rightOffset?: number;
}

export function ScreenshotPanel(_props: ScreenshotPanelProps) {
  return null;
}

export function RegionOverlay() {
  return null;
}
