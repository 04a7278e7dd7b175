// The components that other areas put into the app root, with the properties the app root gives
// them. Each area's own component replaces the stand-in here by its import in AppRoot.tsx (or in
// Providers.tsx and bootstrap.tsx). The stand-ins draw nothing.

import type { ReactNode } from "react";

/** Wraps the app root; the agent control server's sync takes its place. */
export function AiControlSync({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
