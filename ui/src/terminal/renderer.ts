// How an emulator draws: on a WebGL canvas where the web view can make a WebGL2 context, else with
// the emulator's own DOM renderer. Drawing a full screen with the DOM renderer costs the page
// tens of milliseconds; the canvas draws it in a fraction of that, which keeps a flooding pane
// from starving the others. A context that cannot be made, or that is lost later (the web view
// limits how many live at once), leaves the pane on the DOM renderer.

import type { Terminal } from "@xterm/xterm";
import { WebglAddon } from "@xterm/addon-webgl";

export type RendererKind = "webgl" | "dom";

const kinds = new WeakMap<Terminal, RendererKind>();

/** True when the page knows WebGL2 at all (a test DOM does not). */
export function webglSupported(): boolean {
  return typeof WebGL2RenderingContext !== "undefined";
}

/**
 * Gives an opened emulator the WebGL renderer when it can be made, falling back to the DOM
 * renderer (now, or whenever the context is lost). Returns the renderer in use.
 */
export function attachRenderer(term: Terminal): RendererKind {
  kinds.set(term, "dom");
  if (!webglSupported()) return "dom";
  let addon: WebglAddon | undefined;
  try {
    addon = new WebglAddon();
    const loaded = addon;
    loaded.onContextLoss(() => {
      kinds.set(term, "dom");
      loaded.dispose();
    });
    term.loadAddon(loaded);
  } catch {
    addon?.dispose();
    return "dom";
  }
  kinds.set(term, "webgl");
  return "webgl";
}

/** The renderer an emulator draws with ("dom" for one never given a renderer here). */
export function rendererOf(term: Terminal): RendererKind {
  return kinds.get(term) ?? "dom";
}
