import { createRoot, type Root } from "react-dom/client";
import { ErrorBoundary } from "../kit";
import { hydrateStore } from "../store/storeMirror";
import { bootstrapAuthToken } from "../auth/tokenBridge";
import { RegionOverlay } from "../screenshots/RegionOverlay";
import { MainRoute } from "./Providers";

export interface BootstrapSteps {
  loadStore: () => Promise<void>;
  loadToken: () => Promise<void>;
}

const defaultSteps: BootstrapSteps = { loadStore: hydrateStore, loadToken: bootstrapAuthToken };

export function isOverlayRoute(url: string): boolean {
  return new URL(url).searchParams.get("overlay") === "screenshot";
}

/**
 * Starts the page: a screenshot overlay renders only its overlay; window "main" loads the store and
 * the session token side by side and renders the app once both have settled, whatever their outcome.
 */
export async function bootstrapFrontend(
  url: string = window.location.href,
  container: HTMLElement = document.getElementById("root")!,
  steps: BootstrapSteps = defaultSteps,
): Promise<Root> {
  const root = createRoot(container);
  if (isOverlayRoute(url)) {
    root.render(
      <ErrorBoundary label="screenshot overlay">
        <RegionOverlay />
      </ErrorBoundary>,
    );
    return root;
  }
  const store = steps.loadStore();
  const token = steps.loadToken();
  await Promise.allSettled([store, token]);
  root.render(<MainRoute />);
  return root;
}
