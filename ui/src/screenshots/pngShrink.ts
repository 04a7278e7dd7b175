// A tile's copy of a PNG made while its rows are inflated, one row at a time: only the compressed
// bytes, two rows and the small copy's sums are held, never the w × h × 4 bytes of the full image
// (33 MB for a 4K screenshot). The usual screenshot formats are handled (8 bits per sample, grey or
// colour, with or without alpha, not interlaced); for any other PNG `shrinkPng` answers null and the
// caller decodes the whole image as before.

export interface PngHeader {
  width: number;
  height: number;
  bitDepth: number;
  colourType: number;
  interlace: number;
}

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** Bytes per pixel for the colour types read here (8-bit samples). */
const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 4: 2, 6: 4 };

function type(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

/**
 * The header and the image data chunks (as views into `bytes`), or null when the file is no PNG
 * or holds what this reader leaves to the full decoder (a palette, a transparent colour, 16-bit
 * samples, interlacing).
 */
export function readPngChunks(bytes: Uint8Array<ArrayBuffer>): { header: PngHeader; data: Uint8Array<ArrayBuffer>[] } | null {
  if (bytes.length < 33 || SIGNATURE.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let header: PngHeader | null = null;
  const data: Uint8Array<ArrayBuffer>[] = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const length = view.getUint32(at);
    const name = type(bytes, at + 4);
    const body = at + 8;
    if (body + length > bytes.length) return null;
    if (name === "IHDR") {
      if (length < 13) return null;
      header = {
        width: view.getUint32(body),
        height: view.getUint32(body + 4),
        bitDepth: bytes[body + 8],
        colourType: bytes[body + 9],
        interlace: bytes[body + 12],
      };
    } else if (name === "IDAT") data.push(bytes.subarray(body, body + length));
    else if (name === "tRNS" || name === "PLTE") return null;
    else if (name === "IEND") break;
    at = body + length + 4;
  }
  if (!header || data.length === 0 || header.width === 0 || header.height === 0) return null;
  if (header.bitDepth !== 8 || header.interlace !== 0 || !(header.colourType in CHANNELS)) return null;
  return { header, data };
}

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/** Undoes a row's filter in place; `prev` is the previous row after its own unfiltering. */
export function unfilterRow(filter: number, row: Uint8Array, prev: Uint8Array, bpp: number): void {
  const n = row.length;
  switch (filter) {
    case 0:
      return;
    case 1:
      for (let i = bpp; i < n; i++) row[i] = (row[i] + row[i - bpp]) & 255;
      return;
    case 2:
      for (let i = 0; i < n; i++) row[i] = (row[i] + prev[i]) & 255;
      return;
    case 3:
      for (let i = 0; i < bpp; i++) row[i] = (row[i] + (prev[i] >> 1)) & 255;
      for (let i = bpp; i < n; i++) row[i] = (row[i] + ((row[i - bpp] + prev[i]) >> 1)) & 255;
      return;
    case 4:
      for (let i = 0; i < bpp; i++) row[i] = (row[i] + prev[i]) & 255;
      for (let i = bpp; i < n; i++) row[i] = (row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp])) & 255;
      return;
    default:
      throw new Error(`bad PNG row filter ${filter}`);
  }
}

/**
 * Sums each source pixel into the copy's pixel its place falls in (a box filter), weighting the
 * colours by alpha so that transparent pixels lend no colour.
 */
class BoxSums {
  private readonly sums: Float64Array;
  private readonly column: Int32Array;
  private readonly rowOf: (y: number) => number;

  constructor(
    private readonly src: { width: number; height: number },
    readonly width: number,
    readonly height: number,
  ) {
    this.sums = new Float64Array(width * height * 4);
    this.column = new Int32Array(src.width);
    for (let x = 0; x < src.width; x++) this.column[x] = Math.floor((x * width) / src.width);
    this.rowOf = (y) => Math.floor((y * height) / src.height);
  }

  addRow(y: number, row: Uint8Array, colourType: number): void {
    const sums = this.sums;
    const column = this.column;
    const base = this.rowOf(y) * this.width * 4;
    const w = this.src.width;
    const channels = CHANNELS[colourType];
    for (let x = 0, i = 0; x < w; x++, i += channels) {
      let r: number, g: number, b: number, a: number;
      if (colourType === 6) (r = row[i]), (g = row[i + 1]), (b = row[i + 2]), (a = row[i + 3]);
      else if (colourType === 2) (r = row[i]), (g = row[i + 1]), (b = row[i + 2]), (a = 255);
      else if (colourType === 4) (r = g = b = row[i]), (a = row[i + 1]);
      else (r = g = b = row[i]), (a = 255);
      const o = base + column[x] * 4;
      sums[o] += r * a;
      sums[o + 1] += g * a;
      sums[o + 2] += b * a;
      sums[o + 3] += a;
    }
  }

  /** The averaged pixels, RGBA, not premultiplied. */
  pixels(): Uint8ClampedArray<ArrayBuffer> {
    const out = new Uint8ClampedArray(this.width * this.height * 4);
    const count = new Float64Array(this.width * this.height);
    for (let y = 0; y < this.src.height; y++) {
      const ty = this.rowOf(y) * this.width;
      for (let x = 0; x < this.src.width; x++) count[ty + this.column[x]]++;
    }
    for (let p = 0; p < count.length; p++) {
      const o = p * 4;
      const alpha = this.sums[o + 3];
      if (alpha > 0) {
        out[o] = Math.round(this.sums[o] / alpha);
        out[o + 1] = Math.round(this.sums[o + 1] / alpha);
        out[o + 2] = Math.round(this.sums[o + 2] / alpha);
      }
      out[o + 3] = count[p] > 0 ? Math.round(alpha / count[p]) : 0;
    }
    return out;
  }
}

/**
 * The PNG scaled down to width × height (each no larger than the image's), as RGBA pixels, or
 * null when `readPngChunks` leaves this file to the full decoder. Fails on a broken file.
 */
export async function shrinkPng(
  bytes: Uint8Array<ArrayBuffer>,
  size: (natural: { width: number; height: number }) => { width: number; height: number },
): Promise<{ width: number; height: number; pixels: Uint8ClampedArray<ArrayBuffer> } | null> {
  const png = readPngChunks(bytes);
  if (!png) return null;
  const { header } = png;
  const out = size(header);
  const bpp = CHANNELS[header.colourType];
  const rowBytes = header.width * bpp;
  const sums = new BoxSums(header, Math.min(out.width, header.width), Math.min(out.height, header.height));

  let cur = new Uint8Array(rowBytes);
  let prev = new Uint8Array(rowBytes);
  let filter = -1;
  let filled = 0;
  let y = 0;
  const compressed = new ReadableStream<BufferSource>({
    start(controller) {
      for (const d of png.data) controller.enqueue(d);
      controller.close();
    },
  });
  const inflated = compressed.pipeThrough(new DecompressionStream("deflate"));
  const reader = inflated.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (let at = 0; at < value.length && y < header.height; ) {
      if (filter < 0) {
        filter = value[at++];
        continue;
      }
      const take = Math.min(rowBytes - filled, value.length - at);
      cur.set(value.subarray(at, at + take), filled);
      filled += take;
      at += take;
      if (filled < rowBytes) continue;
      unfilterRow(filter, cur, prev, bpp);
      sums.addRow(y, cur, header.colourType);
      [cur, prev] = [prev, cur];
      filter = -1;
      filled = 0;
      y++;
    }
  }
  if (y < header.height) throw new Error("the PNG's image data ends early");
  return { width: sums.width, height: sums.height, pixels: sums.pixels() };
}
