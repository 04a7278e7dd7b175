// The one owner of the dictation shortcut. Every workspace view has its own dictation controller,
// but the accelerator is global and shared: the view that is shown claims it, the owner keeps one
// registration for the claimed accelerator and hands presses and releases to the claiming view
// only. A view that leaves gives up its claim only while it still holds it, so it can never take
// away the grab of the view shown after it, and registrations are made one after another, so a
// late answer never undoes a newer claim.

import { registerShortcut, unregisterShortcut, type UnlistenFn } from "../platform";

export type ShortcutState = "Pressed" | "Released";
export type ShortcutHandler = (state: ShortcutState) => void;

interface Claim {
  accelerator: string;
  handler: ShortcutHandler;
}

interface Registration {
  accelerator: string;
  stop: UnlistenFn;
}

let claim: Claim | null = null;
let registration: Registration | null = null;
let queue: Promise<void> = Promise.resolve();

function dispatch(accelerator: string, state: ShortcutState): void {
  if (claim?.accelerator === accelerator) claim.handler(state);
}

/** Brings the registration in line with the claim; runs queued, one step at a time. */
async function reconcile(): Promise<void> {
  const wanted = claim?.accelerator ?? null;
  if (registration && registration.accelerator !== wanted) {
    const old = registration;
    registration = null;
    old.stop();
    await unregisterShortcut(old.accelerator).catch((e: unknown) => console.error("[stt] shortcut unregister failed", e));
  }
  if (wanted !== null && !registration) {
    try {
      const stop = await registerShortcut(wanted, (state) => dispatch(wanted, state));
      registration = { accelerator: wanted, stop };
    } catch (e) {
      console.error("[stt] shortcut registration failed", e);
    }
  }
  // The claim may have changed while the service answered.
  if ((claim?.accelerator ?? null) !== wanted) return reconcile();
}

function schedule(): Promise<void> {
  queue = queue.then(reconcile, reconcile);
  return queue;
}

/**
 * Claims the dictation shortcut for one view; the returned function gives the claim up (and does
 * nothing when another view has claimed it since). Both settle through the owner's queue.
 */
export function claimDictationShortcut(accelerator: string, handler: ShortcutHandler): () => void {
  const mine: Claim = { accelerator, handler };
  claim = mine;
  void schedule();
  return () => {
    if (claim !== mine) return;
    claim = null;
    void schedule();
  };
}

/** Settles once every queued registration step is done (for tests and orderly shutdown). */
export function dictationShortcutSettled(): Promise<void> {
  return queue;
}

export function resetDictationShortcutForTests(): void {
  claim = null;
  registration = null;
  queue = Promise.resolve();
}
