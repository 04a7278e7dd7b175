// A tile's copy of a PNG made straight from its inflated rows: the rows are unfiltered in place and
// summed into the small copy, so no decoded w × h × 4 image (33 MB for a 4K screenshot) is made.
// The buffer the rows inflate into is kept for the next screenshot of the same size, so opening a
// panel of twenty leaves no garbage of that size for the engine to collect later. The usual
// screenshot formats are handled (8 bits per sample, grey or colour, with or without alpha, not
// interlaced); for any other PNG `shrinkPng` answers null and the caller decodes the whole image.

import { unzlibSync } from "fflate";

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
 * The rows are inflated into `scratch.buffer` when it is large enough, else into a new buffer
 * left there for the next call: a run of same-sized screenshots reuses one.
 */
export function shrinkPng(
  bytes: Uint8Array<ArrayBuffer>,
  size: (natural: { width: number; height: number }) => { width: number; height: number },
  scratch: { buffer?: Uint8Array } = {},
): { width: number; height: number; pixels: Uint8ClampedArray<ArrayBuffer> } | null {
  const png = readPngChunks(bytes);
  if (!png) return null;
  const { header } = png;
  const out = size(header);
  const bpp = CHANNELS[header.colourType];
  const rowBytes = header.width * bpp;
  const stride = rowBytes + 1;
  const needed = stride * header.height;
  if (!scratch.buffer || scratch.buffer.length < needed) scratch.buffer = new Uint8Array(needed);
  const rows = unzlibSync(joined(png.data), { out: scratch.buffer.subarray(0, needed) });
  if (rows.length < needed) throw new Error("the PNG's image data ends early");

  const sums = new BoxSums(header, Math.min(out.width, header.width), Math.min(out.height, header.height));
  const none = new Uint8Array(rowBytes);
  for (let y = 0; y < header.height; y++) {
    const at = y * stride;
    const row = rows.subarray(at + 1, at + stride);
    unfilterRow(rows[at], row, y === 0 ? none : rows.subarray(at + 1 - stride, at), bpp);
    sums.addRow(y, row, header.colourType);
  }
  return { width: sums.width, height: sums.height, pixels: sums.pixels() };
}

/** The image data chunks as one run of bytes (no copy when there is one chunk). */
function joined(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}
