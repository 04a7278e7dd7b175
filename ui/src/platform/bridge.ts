// The native bridge as the program's own pages see it: `window.__BRIVANE__`, injected by the
// desktop into the program's pages only (never into foreign pages).

export interface NativeChannel {
  /** Receives the channel's messages in order. */
  onmessage: ((data: Uint8Array) => void) | null;
  /**
   * When true, the page acknowledges consumed bytes itself with `ack`; when false (the default)
   * each message counts as consumed once `onmessage` returns. The sender waits while the bytes
   * not yet acknowledged reach the channel's limit.
   */
  manualAck: boolean;
  ack(bytes: number): void;
}

export interface NativeBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  Channel: new () => NativeChannel;
}

declare global {
  interface Window {
    __BRIVANE__?: NativeBridge;
  }
}

export function bridge(): NativeBridge {
  const b = window.__BRIVANE__;
  if (!b) throw new Error("The native bridge is not available in this page");
  return b;
}
