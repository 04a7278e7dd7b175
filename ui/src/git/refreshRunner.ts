// Work that must not pile up: while a run is going, any number of further requests collapse into
// one more run after it. Every request's promise settles once a run that began after it has ended.

export type RunRequest = () => Promise<void>;

export function collapsingRunner(run: () => Promise<void>): RunRequest {
  let running: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  const start = (): Promise<void> => {
    running = run()
      .catch(() => undefined)
      .finally(() => {
        running = null;
      });
    return running;
  };
  return () => {
    if (!running) return start();
    if (!queued) {
      queued = running.then(() => {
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
