// The page's side of the image thread (imageWorker.ts). The thread starts with the first job and
// ends once no job is left, so that the memory of its full-size decodes goes back with it.
// Where the page has no workers or no OffscreenCanvas, `offThreadImages` is false and the callers
// do the same work on the page's thread.

/**
 * What the page sends for a PNG job: "png" (the size), then its rows as "band" bitmaps, then
 * "encode". Every job gets one reply.
 */
export type ImageJob =
  | { id: number; kind: "png"; width: number; height: number }
  | { id: number; kind: "band"; y: number; bitmap: ImageBitmap }
  | { id: number; kind: "encode" };

export type ImageReply = { id: number; value: string } | { id: number; error: string };

/**
 * Pixels per band handed over at a time. Handing a bitmap to the thread copies it on the page's
 * thread (about 0.1 s for a 4K image); a band of a million pixel bytes takes a few milliseconds.
 */
export const BAND_BYTES = 1 << 20;

/** The rows per band for an image this wide: at least one. */
export function bandRows(width: number): number {
  return Math.max(1, Math.floor(BAND_BYTES / (4 * Math.max(1, width))));
}

/** How long the thread stays after its last job, for a next job that follows at once. */
const IDLE_MS = 300;

let worker: Worker | null = null;
let nextId = 1;
let idleTimer: ReturnType<typeof setTimeout> | undefined;
let holds = 0;
const pending = new Map<number, { resolve: (v: string) => void; reject: (e: Error) => void }>();

export function offThreadImages(): boolean {
  return typeof Worker !== "undefined" && typeof OffscreenCanvas !== "undefined" && typeof createImageBitmap !== "undefined";
}

function fail(error: Error) {
  for (const { reject } of pending.values()) reject(error);
  pending.clear();
  worker?.terminate();
  worker = null;
}

function start(): Worker {
  const w = new Worker(new URL("./imageWorker.ts", import.meta.url), { type: "module" });
  w.onmessage = (e: MessageEvent<ImageReply>) => {
    const reply = e.data;
    const job = pending.get(reply.id);
    pending.delete(reply.id);
    if ("error" in reply) job?.reject(new Error(reply.error));
    else job?.resolve(reply.value);
    if (pending.size === 0) endWhenIdle(w);
  };
  w.onerror = (e) => {
    e.preventDefault();
    if (worker === w) fail(new Error(e.message || "the image thread failed"));
  };
  return w;
}

function endWhenIdle(w: Worker) {
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (pending.size > 0 || holds > 0 || worker !== w) return;
    w.terminate();
    worker = null;
  }, IDLE_MS);
}

/**
 * Starts the thread now and keeps it until the returned release is called: a view that will hand
 * it work (the annotation editor's save) does not pay for its start in the middle of that work.
 */
export function holdImageThread(): () => void {
  if (!offThreadImages()) return () => {};
  holds++;
  clearTimeout(idleTimer);
  worker ??= start();
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    holds--;
    if (holds === 0 && pending.size === 0 && worker) endWhenIdle(worker);
  };
}

/** Posts the messages of one job; its reply settles the promise. */
function run(post: (w: Worker, id: number) => Promise<void> | void): Promise<string> {
  clearTimeout(idleTimer);
  worker ??= start();
  const id = nextId++;
  const w = worker;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    Promise.resolve(post(w, id)).catch((err: unknown) => {
      if (!pending.delete(id)) return;
      reject(err instanceof Error ? err : new Error(String(err)));
      w.postMessage({ id, kind: "encode" } satisfies ImageJob);
    });
  });
}

function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * The image as a "data:image/png;base64," URL, encoded on the image thread. The bands are copied
 * and go over one per task of the page, so that frames are drawn between them: the caller keeps
 * the image unchanged until the answer.
 */
export async function pngDataUrlOffThread(image: ImageBitmapSource & { width: number; height: number }): Promise<string> {
  const { width, height } = image;
  const value = await run(async (w, id) => {
    w.postMessage({ id, kind: "png", width, height } satisfies ImageJob);
    const rows = bandRows(width);
    for (let y = 0; y < height; y += rows) {
      const bitmap = await createImageBitmap(image, 0, y, width, Math.min(rows, height - y));
      w.postMessage({ id, kind: "band", y, bitmap } satisfies ImageJob, [bitmap]);
      await nextTask();
    }
    w.postMessage({ id, kind: "encode" } satisfies ImageJob);
  });
  if (typeof value !== "string") throw new Error("the image thread answered no text");
  return value;
}
