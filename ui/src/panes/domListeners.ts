// Shared document and window listeners: one real listener per target, event type, capture flag
// and passive flag, which calls every subscriber of that combination.

type Listener = (event: Event) => void;

interface ListenOptions {
  capture?: boolean;
  passive?: boolean;
}

const groups = new Map<EventTarget, Map<string, { subscribers: Set<Listener>; real: Listener }>>();

function subscribe(target: EventTarget, type: string, listener: Listener, options: ListenOptions = {}): () => void {
  const capture = Boolean(options.capture);
  const passive = Boolean(options.passive);
  const key = `${type}|${capture}|${passive}`;
  let byKey = groups.get(target);
  if (!byKey) groups.set(target, (byKey = new Map()));
  let group = byKey.get(key);
  if (!group) {
    const subscribers = new Set<Listener>();
    const real: Listener = (event) => {
      for (const fn of [...subscribers]) fn(event);
    };
    group = { subscribers, real };
    byKey.set(key, group);
    target.addEventListener(type, real, { capture, passive });
  }
  const g = group;
  g.subscribers.add(listener);
  return () => {
    if (!g.subscribers.delete(listener) || g.subscribers.size > 0) return;
    target.removeEventListener(type, g.real, { capture });
    byKey!.delete(key);
  };
}

export function addWindowListener<K extends keyof WindowEventMap>(
  type: K,
  listener: (event: WindowEventMap[K]) => void,
  options?: ListenOptions,
): () => void {
  return subscribe(window, type, listener as Listener, options);
}

export function addDocumentListener<K extends keyof DocumentEventMap>(
  type: K,
  listener: (event: DocumentEventMap[K]) => void,
  options?: ListenOptions,
): () => void {
  return subscribe(document, type, listener as Listener, options);
}

export const listenWindow = addWindowListener;
export const listenDocument = addDocumentListener;
