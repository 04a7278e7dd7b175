// A space's icon: any image the user picks, shrunk to fit a square and stored as a PNG data URL.

export const ICON_MAX_SIDE = 128;

/** The drawn size of a w x h image: shrunk to fit max x max, never enlarged. */
export function iconSize(width: number, height: number, maxSide = ICON_MAX_SIDE): { width: number; height: number } {
  const scale = Math.min(maxSide / width, maxSide / height, 1);
  return { width: Math.round(width * scale), height: Math.round(height * scale) };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read."));
    reader.readAsDataURL(file);
  });
}

function decode(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("The image could not be decoded."));
    img.src = url;
  });
}

/** The image file as a PNG data URL at most `maxSide` pixels on either side. */
export async function prepareSpaceIcon(file: Blob, maxSide = ICON_MAX_SIDE): Promise<string> {
  const img = await decode(await readAsDataUrl(file));
  const size = iconSize(img.naturalWidth || img.width, img.naturalHeight || img.height, maxSide);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("The image could not be drawn.");
  ctx.drawImage(img, 0, 0, size.width, size.height);
  return canvas.toDataURL("image/png");
}
