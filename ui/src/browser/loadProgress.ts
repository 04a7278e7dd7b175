// The progress line of the browser: it shows activity, it does not follow the page's real loading.

export const PROGRESS_START = 5;
export const PROGRESS_TICK_MS = 100;
export const PROGRESS_CEILING = 82;
export const PROGRESS_END_MS = 3000;
export const PROGRESS_HOLD_MS = 280;

export interface LoadProgressState {
  loading: boolean;
  /** Width of the line in per cent. */
  progress: number;
}

/** The next width after `p`; `random` is from 0 up to 1. */
export function nextProgress(p: number, random: number): number {
  const step = p < 50 ? 6 : p < 75 ? 2 : 0.4;
  return Math.min(PROGRESS_CEILING, p + step + random * 2);
}

export interface LoadProgress {
  start(): void;
  finish(): void;
  stop(): void;
  /** Clears every timer (the owner goes away). */
  dispose(): void;
}

export function createLoadProgress(
  onChange: (state: LoadProgressState) => void,
  random: () => number = Math.random,
): LoadProgress {
  let state: LoadProgressState = { loading: false, progress: 0 };
  let ticker: ReturnType<typeof setInterval> | undefined;
  let end: ReturnType<typeof setTimeout> | undefined;
  let hold: ReturnType<typeof setTimeout> | undefined;
  const set = (next: LoadProgressState) => {
    state = next;
    onChange(next);
  };
  const stopTimers = () => {
    clearInterval(ticker);
    clearTimeout(end);
    ticker = end = undefined;
  };
  const finish = () => {
    stopTimers();
    clearTimeout(hold);
    set({ loading: true, progress: 100 });
    hold = setTimeout(() => {
      hold = undefined;
      set({ loading: false, progress: 0 });
    }, PROGRESS_HOLD_MS);
  };
  return {
    start() {
      stopTimers();
      // A new start within the hold after a finish keeps the line shown.
      clearTimeout(hold);
      hold = undefined;
      set({ loading: true, progress: PROGRESS_START });
      ticker = setInterval(() => {
        const next = nextProgress(state.progress, random());
        set({ loading: true, progress: next });
        if (next >= PROGRESS_CEILING) {
          clearInterval(ticker);
          ticker = undefined;
        }
      }, PROGRESS_TICK_MS);
      end = setTimeout(finish, PROGRESS_END_MS);
    },
    finish,
    stop() {
      stopTimers();
      set({ ...state, loading: false });
    },
    dispose() {
      stopTimers();
      clearTimeout(hold);
      hold = undefined;
    },
  };
}
