// The annotation editor's heavy work, on a thread of its own: encoding a full-size annotated canvas
// as a PNG data URL. The page's thread only hands over the canvas's pixels (in bands, see
// imageJobs.ts) and takes back the result, so it keeps drawing frames.

import type { ImageJob, ImageReply } from "./imageJobs";

interface WorkerScope {
  onmessage: ((e: MessageEvent<ImageJob>) => void) | null;
  postMessage(message: ImageReply): void;
}

declare const FileReaderSync: { new (): { readAsDataURL(blob: Blob): string } };

const scope = self as unknown as WorkerScope;

async function pngBlob(canvas: OffscreenCanvas): Promise<Blob> {
  return canvas.convertToBlob({ type: "image/png" });
}

// Canvases being put together from the page's bands, by job.
const assembling = new Map<number, OffscreenCanvasRenderingContext2D>();

function addBand(id: number, y: number, bitmap: ImageBitmap) {
  try {
    assembling.get(id)?.drawImage(bitmap, 0, y);
  } finally {
    bitmap.close();
  }
}

async function encode(id: number): Promise<string> {
  const ctx = assembling.get(id);
  assembling.delete(id);
  if (!ctx) throw new Error("no image to encode");
  return new FileReaderSync().readAsDataURL(await pngBlob(ctx.canvas));
}

scope.onmessage = (e) => {
  const job = e.data;
  const answer = (work: () => Promise<string>) =>
    work().then(
      (value) => scope.postMessage({ id: job.id, value }),
      (err: unknown) => {
        assembling.delete(job.id);
        scope.postMessage({ id: job.id, error: String(err) });
      },
    );
  switch (job.kind) {
    case "png": {
      const ctx = new OffscreenCanvas(job.width, job.height).getContext("2d");
      if (ctx) assembling.set(job.id, ctx);
      else void answer(() => Promise.reject(new Error("no 2D canvas")));
      return;
    }
    case "band":
      return addBand(job.id, job.y, job.bitmap);
    case "encode":
      return void answer(() => encode(job.id));
  }
};
