// Work that must not pile up: while a run is going, any number of further requests collapse into
// one more run after it. Every request's promise settles once a run that began after it has ended.
// Runs are for a key (the repository shown): a request for another key than the running one's
// starts at once, so a slow answer about what is no longer shown holds nothing up.

export type RunRequest = () => Promise<void>;

export function collapsingRunner(run: () => Promise<void>, keyOf: () => unknown = () => null): RunRequest {
  let running: { key: unknown; done: Promise<void> } | null = null;
  let queued: Promise<void> | null = null;
  const start = (): Promise<void> => {
    const done: Promise<void> = run()
      .catch(() => undefined)
      .finally(() => {
        if (running?.done === done) running = null;
      });
    running = { key: keyOf(), done };
    return done;
  };
  return () => {
    if (!running || running.key !== keyOf()) return start();
    if (!queued) {
      queued = running.done.then(() => {
        queued = null;
        return start();
      });
    }
    return queued;
  };
}

/** Tickets of one kind of request: only the answer to the latest one still counts. */
export function latestTicket() {
  let latest = 0;
  return {
    take: (): number => ++latest,
    isLatest: (ticket: number): boolean => ticket === latest,
  };
}
