// Waiting on the page's frames.

/** Resolves in the next frame's callbacks, just before that frame is drawn. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/**
 * Called in a frame's callback, runs `then` once that frame has been drawn: the frame's callbacks
 * run just before its drawing, and a message posted from there is handled just after it (a timer
 * could wait longer).
 */
export function whenFrameDrawn(then: () => void) {
  const ch = new MessageChannel();
  ch.port1.onmessage = () => then();
  ch.port2.postMessage(null);
}

/** Resolves once the page's next frame has been drawn. */
export const afterNextPaint = () => new Promise<void>((resolve) => requestAnimationFrame(() => whenFrameDrawn(resolve)));
