// The few parts of pngjs (a development dependency) that the tests use to make and read PNGs.
declare module "pngjs" {
  export interface PNGOptions {
    width?: number;
    height?: number;
    colorType?: number;
    inputColorType?: number;
    inputHasAlpha?: boolean;
    filterType?: number;
    deflateLevel?: number;
  }
  export class PNG {
    constructor(options?: PNGOptions);
    width: number;
    height: number;
    data: Buffer;
    static sync: { read(buffer: Buffer): PNGWithMetadata; write(png: PNG, options?: PNGOptions): Buffer };
  }
  export type PNGWithMetadata = PNG;
}
