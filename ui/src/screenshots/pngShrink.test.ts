// @vitest-environment node
import { deflateSync } from "node:zlib";
import { PNG, type PNGWithMetadata } from "pngjs";
import { describe, expect, it } from "vitest";
import { readPngChunks, shrinkPng } from "./pngShrink";

type ColourType = 0 | 2 | 4 | 6;

/** A patterned image with every channel varying, so that a wrong filter or offset shows. */
function pattern(width: number, height: number): PNG {
  const png = new PNG({ width, height });
  let seed = 7;
  for (let i = 0; i < width * height; i++) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const x = i % width;
    const y = Math.floor(i / width);
    // Small steps in red make the Paeth predictor's ties frequent.
    png.data[i * 4] = 100 + (seed >>> 28);
    png.data[i * 4 + 1] = (y * 5) & 255;
    png.data[i * 4 + 2] = (x * 3 + (seed >>> 16)) & 255;
    png.data[i * 4 + 3] = x % 5 === 0 ? 0 : 128 + ((seed >>> 8) & 127);
  }
  return png;
}

function encode(png: PNG, colourType: ColourType, filterType: number): Uint8Array<ArrayBuffer> {
  return new Uint8Array(PNG.sync.write(png, { colorType: colourType, inputColorType: 6, inputHasAlpha: true, filterType }));
}

/** The same box filter computed the slow way from the fully decoded image. */
function reference(file: Uint8Array, width: number, height: number): number[] {
  const full: PNGWithMetadata = PNG.sync.read(Buffer.from(file));
  const sums = new Array(width * height * 4).fill(0);
  const count = new Array(width * height).fill(0);
  for (let y = 0; y < full.height; y++)
    for (let x = 0; x < full.width; x++) {
      const t = Math.floor((y * height) / full.height) * width + Math.floor((x * width) / full.width);
      const s = (y * full.width + x) * 4;
      const a = full.data[s + 3];
      for (let c = 0; c < 3; c++) sums[t * 4 + c] += full.data[s + c] * a;
      sums[t * 4 + 3] += a;
      count[t]++;
    }
  const out: number[] = [];
  for (let t = 0; t < count.length; t++) {
    const a = sums[t * 4 + 3];
    for (let c = 0; c < 3; c++) out.push(a > 0 ? Math.round(sums[t * 4 + c] / a) : 0);
    out.push(Math.round(a / count[t]));
  }
  return out;
}

describe("shrinking a PNG row by row", () => {
  // pngjs writes one filter for every row (0 to 4), or picks per row (-1).
  const cases: [string, number, number, ColourType, number, number, number][] = [
    // Not scaled, so that one wrong byte shows.
    ["RGBA, filter none", 61, 37, 6, 0, 61, 37],
    ["RGBA, filter sub", 61, 37, 6, 1, 61, 37],
    ["RGBA, filter up", 61, 37, 6, 2, 61, 37],
    ["RGBA, filter average", 61, 37, 6, 3, 61, 37],
    ["RGBA, filter Paeth", 61, 37, 6, 4, 61, 37],
    ["RGBA, scaled", 61, 37, 6, -1, 9, 5],
    ["RGB, filters per row", 100, 70, 2, -1, 33, 7],
    ["grey with alpha", 40, 40, 4, -1, 13, 13],
    ["grey", 40, 41, 0, 4, 40, 1],
    ["a column, not scaled", 1, 300, 6, 4, 1, 300],
    ["wider than its data's chunks", 3000, 4, 6, -1, 7, 2],
  ];
  // One inflate buffer for the whole table, as the image thread keeps one: left over bytes of a
  // larger image must not show in a smaller one.
  const scratch = {};
  it.each(cases)("%s", (_name, w, h, colourType, filter, tw, th) => {
    const file = encode(pattern(w, h), colourType, filter);
    const small = shrinkPng(
      file,
      (natural) => {
        expect(natural).toMatchObject({ width: w, height: h });
        return { width: tw, height: th };
      },
      scratch,
    );
    expect(small).not.toBeNull();
    expect(small!.width).toBe(tw);
    expect(small!.height).toBe(th);
    expect(Array.from(small!.pixels)).toEqual(reference(file, tw, th));
  });

  it("is never larger than the image", () => {
    const small = shrinkPng(encode(pattern(20, 10), 6, 1), () => ({ width: 288, height: 192 }));
    expect(small).toMatchObject({ width: 20, height: 10 });
  });

  it("leaves palettes, interlacing and 16-bit samples to the full decoder", () => {
    const plain = encode(pattern(8, 8), 6, 1);
    expect(readPngChunks(plain)).not.toBeNull();
    // The header's bit depth, colour type and interlace bytes, changed in place (its CRC is not read).
    for (const [offset, value] of [
      [24, 16],
      [25, 3],
      [28, 1],
    ]) {
      const changed = plain.slice();
      changed[offset] = value;
      expect(readPngChunks(changed)).toBeNull();
    }
    expect(readPngChunks(new TextEncoder().encode("not a PNG at all, but long enough to look"))).toBeNull();
  });

  it("reads image data split over many chunks, and fails when it ends early or does not inflate", () => {
    // Unfiltered rows of opaque pixels whose bytes count up, cut into chunks that end mid-row.
    const rows = (n: number) =>
      Uint8Array.from({ length: n * 65 }, (_, i) => (i % 65 === 0 ? 0 : i % 65 % 4 === 0 ? 255 : i & 255));
    const whole = shrinkPng(handMade(16, 16, deflateSync(rows(16)), 100), () => ({ width: 16, height: 16 }));
    expect(Array.from(whole!.pixels)).toEqual(Array.from(rows(16)).filter((_, i) => i % 65 !== 0));
    expect(() => shrinkPng(handMade(16, 16, deflateSync(rows(15)), 100), () => ({ width: 4, height: 4 }))).toThrow("ends early");
    expect(() => shrinkPng(handMade(16, 16, new Uint8Array(64).fill(0xff), 100), () => ({ width: 4, height: 4 }))).toThrow();
  });
});

/** An 8-bit RGBA PNG put together by hand, its compressed data cut into chunks of `split` bytes. */
function handMade(width: number, height: number, compressed: Uint8Array, split: number): Uint8Array<ArrayBuffer> {
  const parts: number[] = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const chunk = (name: string, body: Uint8Array) => {
    const n = body.length;
    parts.push(n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255, ...Array.from(name, (c) => c.charCodeAt(0)), ...body, 0, 0, 0, 0);
  };
  const ihdr = new Uint8Array(13);
  new DataView(ihdr.buffer).setUint32(0, width);
  new DataView(ihdr.buffer).setUint32(4, height);
  ihdr.set([8, 6, 0, 0, 0], 8);
  chunk("IHDR", ihdr);
  for (let at = 0; at < compressed.length; at += split) chunk("IDAT", compressed.subarray(at, at + split));
  chunk("IEND", new Uint8Array(0));
  return new Uint8Array(parts);
}
