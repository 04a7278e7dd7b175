// The page-wide map from pane id to the pane's terminal. Pane ids are unique across spaces, so
// the map is not divided by space.

import type { TerminalInstance } from "./types";

const instances = new Map<string, TerminalInstance>();

export const TerminalRegistry = {
  get: (id: string): TerminalInstance | undefined => instances.get(id),
  has: (id: string): boolean => instances.has(id),
  set: (id: string, instance: TerminalInstance): void => {
    instances.set(id, instance);
  },
  forEach: (fn: (instance: TerminalInstance, id: string) => void): void => {
    for (const [id, inst] of [...instances]) fn(inst, id);
  },
  /** Ends the instance of that pane, if any, and forgets it. */
  destroy: (id: string): void => {
    const inst = instances.get(id);
    instances.delete(id);
    inst?.destroy();
  },
};

export const terminalRegistry = TerminalRegistry;
