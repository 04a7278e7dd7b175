import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in for the browser's Worker: it records what the page posts and lets the test answer.
class FakeWorker {
  static made: FakeWorker[] = [];
  posted: { id: number; kind: string }[] = [];
  transfers: unknown[][] = [];
  terminated = false;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { message: string; preventDefault: () => void }) => void) | null = null;
  constructor() {
    FakeWorker.made.push(this);
  }
  postMessage(message: { id: number; kind: string }, transfer: unknown[] = []) {
    this.posted.push(message);
    this.transfers.push(transfer);
  }
  terminate() {
    this.terminated = true;
  }
  answer(reply: unknown) {
    this.onmessage?.({ data: reply });
  }
}

async function freshModule() {
  vi.resetModules();
  return import("./imageJobs");
}

describe("the image thread", () => {
  beforeEach(() => {
    FakeWorker.made = [];
    vi.useFakeTimers();
    vi.stubGlobal("Worker", FakeWorker);
    vi.stubGlobal("OffscreenCanvas", class {});
    vi.stubGlobal("createImageBitmap", (source: unknown, x = 0, y = 0, width = 0, height = 0) =>
      Promise.resolve({ source, x, y, width, height, closed: false, close() { this.closed = true; } }),
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  /** Starts a PNG job of a 1 × 1 image and lets its messages go over; its id and its answer. */
  async function pngJob(jobs: Awaited<ReturnType<typeof freshModule>>) {
    const answer = jobs.pngDataUrlOffThread({ width: 1, height: 1 } as HTMLCanvasElement);
    const w = FakeWorker.made.at(-1)!;
    const id = w.posted.at(-1)!.id;
    await vi.advanceTimersByTimeAsync(1);
    expect(w.posted.filter((m) => m.id === id).map((m) => m.kind)).toEqual(["png", "band", "encode"]);
    return { id, answer };
  }

  it("answers each job with its own reply, and ends the thread once idle", async () => {
    const jobs = await freshModule();
    expect(jobs.offThreadImages()).toBe(true);
    const first = await pngJob(jobs);
    const failing = await pngJob(jobs);
    const other = await pngJob(jobs);
    expect(FakeWorker.made).toHaveLength(1);
    const w = FakeWorker.made[0];

    // Out of order, and an error for one job only.
    w.answer({ id: other.id, value: "data:image/png;base64,Qw==" });
    w.answer({ id: failing.id, error: "encode failed" });
    await expect(other.answer).resolves.toBe("data:image/png;base64,Qw==");
    await expect(failing.answer).rejects.toThrow("encode failed");
    // One job still runs: the thread stays however long it takes.
    vi.advanceTimersByTime(10_000);
    expect(w.terminated).toBe(false);
    w.answer({ id: first.id, value: "data:image/png;base64,QQ==" });
    await expect(first.answer).resolves.toBe("data:image/png;base64,QQ==");

    // A job that comes before the idle time is up keeps the thread; after it, the thread ends.
    vi.advanceTimersByTime(100);
    const next = await pngJob(jobs);
    expect(FakeWorker.made).toHaveLength(1);
    w.answer({ id: next.id, value: "data:image/png;base64,Qg==" });
    await next.answer;
    vi.advanceTimersByTime(1000);
    expect(w.terminated).toBe(true);
    await pngJob(jobs);
    expect(FakeWorker.made).toHaveLength(2);
  });

  it("starts the thread for a hold and keeps it past the idle time until every hold is released", async () => {
    const jobs = await freshModule();
    const release = jobs.holdImageThread();
    expect(FakeWorker.made).toHaveLength(1);
    const w = FakeWorker.made[0];
    const second = jobs.holdImageThread();
    // A job done while held does not end the thread, nor does the idle time.
    const job = await pngJob(jobs);
    expect(FakeWorker.made).toHaveLength(1);
    w.answer({ id: job.id, value: "data:image/png;base64,QQ==" });
    await job.answer;
    vi.advanceTimersByTime(10_000);
    expect(w.terminated).toBe(false);
    release();
    release(); // a second call of one release counts once
    vi.advanceTimersByTime(10_000);
    expect(w.terminated).toBe(false);
    second();
    vi.advanceTimersByTime(1000);
    expect(w.terminated).toBe(true);
  });

  it.each([
    [3840, 2160],
    [400, 240],
    [1, 5],
  ])("hands a %i × %i image over in bands that cover every row once, then encodes it", async (width, height) => {
    const jobs = await freshModule();
    const png = jobs.pngDataUrlOffThread({ width, height } as HTMLCanvasElement);
    // The bands go one per task of the page.
    const last = () => FakeWorker.made[0]?.posted.at(-1)?.kind;
    for (let i = 0; i < 1000 && last() !== "encode"; i++) await vi.advanceTimersByTimeAsync(1);
    const w = FakeWorker.made[0];
    expect(w.posted.at(-1)?.kind).toBe("encode");
    expect(w.posted[0]).toMatchObject({ kind: "png", width, height });
    const bands = w.posted.slice(1, -1) as unknown as { kind: string; y: number; bitmap: { x: number; y: number; width: number; height: number } }[];
    let row = 0;
    for (const [i, band] of bands.entries()) {
      expect(band.kind).toBe("band");
      expect(band.y).toBe(row);
      expect(band.bitmap).toMatchObject({ x: 0, y: row, width });
      expect(band.bitmap.width * band.bitmap.height * 4).toBeLessThanOrEqual(Math.max(jobs.BAND_BYTES, width * 4));
      expect(w.transfers[i + 1]).toEqual([band.bitmap]);
      row += band.bitmap.height;
    }
    expect(row).toBe(height);
    w.answer({ id: w.posted[0].id, value: "data:image/png;base64,QUJD" });
    await expect(png).resolves.toBe("data:image/png;base64,QUJD");
  });

  it("rejects every waiting job when the thread fails, and starts a new one for the next", async () => {
    const jobs = await freshModule();
    const a = await pngJob(jobs);
    const b = await pngJob(jobs);
    const w = FakeWorker.made[0];
    w.onerror?.({ message: "out of memory", preventDefault: () => {} });
    await expect(a.answer).rejects.toThrow("out of memory");
    await expect(b.answer).rejects.toThrow("out of memory");
    expect(w.terminated).toBe(true);
    await pngJob(jobs);
    expect(FakeWorker.made).toHaveLength(2);
  });

  it("is not used where the page has no workers or no OffscreenCanvas", async () => {
    vi.stubGlobal("OffscreenCanvas", undefined);
    expect((await freshModule()).offThreadImages()).toBe(false);
  });
});
