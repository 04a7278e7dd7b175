// The annotations drawn over a screenshot, in image pixels, and how they are painted.

export type Tool = "pen" | "rect" | "ellipse" | "text";

export const COLOURS = ["#22c55e", "#ef4444", "#eab308", "#3b82f6", "#ffffff", "#0f172a"] as const;
export const SIZES = [3, 5, 9] as const;

export interface Stroke {
  type: "stroke";
  colour: string;
  width: number;
  points: { x: number; y: number }[];
}

export interface Shape {
  type: "rect" | "ellipse";
  colour: string;
  width: number;
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface TextNote {
  type: "text";
  colour: string;
  size: number;
  x: number;
  y: number;
  text: string;
}

export type Annotation = Stroke | Shape | TextNote;

/** The font size in page pixels of text drawn at brush size n. */
export function textFontSize(n: number): number {
  return 14 + 4 * n;
}

/** Canvas pixels per displayed pixel, so widths look the chosen size whatever the zoom. */
export function displayScale(canvasWidth: number, displayedWidth: number): number {
  return displayedWidth === 0 ? 1 : canvasWidth / displayedWidth;
}

/** A pointer position in canvas pixels, from the canvas's displayed box. */
export function toCanvasPoint(
  clientX: number,
  clientY: number,
  box: { left: number; top: number; width: number; height: number },
  canvasWidth: number,
  canvasHeight: number,
): { x: number; y: number } {
  return {
    x: ((clientX - box.left) * canvasWidth) / (box.width || 1),
    y: ((clientY - box.top) * canvasHeight) / (box.height || 1),
  };
}

/** A rectangle or ellipse is kept only when dragged more than 2 canvas pixels in x or in y. */
export function shapeIsKept(s: Shape): boolean {
  return Math.abs(s.x1 - s.x0) > 2 || Math.abs(s.y1 - s.y0) > 2;
}

export function textFont(size: number): string {
  return `bold ${size}px Inter, system-ui, sans-serif`;
}

function drawOne(ctx: CanvasRenderingContext2D, a: Annotation): void {
  if (a.type === "text") {
    ctx.font = textFont(a.size);
    ctx.textBaseline = "top";
    ctx.lineJoin = "round";
    ctx.lineWidth = Math.max(2, a.size / 8);
    ctx.strokeStyle = "rgba(0,0,0,0.6)";
    ctx.strokeText(a.text, a.x, a.y);
    ctx.fillStyle = a.colour;
    ctx.fillText(a.text, a.x, a.y);
    return;
  }
  ctx.strokeStyle = a.colour;
  ctx.lineWidth = a.width;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.beginPath();
  if (a.type === "stroke") {
    const [first, ...rest] = a.points;
    ctx.moveTo(first.x, first.y);
    if (rest.length === 0) ctx.lineTo(first.x + 0.1, first.y + 0.1);
    for (const p of rest) ctx.lineTo(p.x, p.y);
  } else if (a.type === "rect") {
    ctx.rect(Math.min(a.x0, a.x1), Math.min(a.y0, a.y1), Math.abs(a.x1 - a.x0), Math.abs(a.y1 - a.y0));
  } else {
    ctx.ellipse((a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2, Math.abs(a.x1 - a.x0) / 2, Math.abs(a.y1 - a.y0) / 2, 0, 0, Math.PI * 2);
  }
  ctx.stroke();
}

/** Paints the image, then every annotation in order (the committed ones, then those in progress). */
export function paintAnnotations(ctx: CanvasRenderingContext2D, image: CanvasImageSource, list: readonly Annotation[]): void {
  const { width, height } = ctx.canvas;
  ctx.clearRect(0, 0, width, height);
  ctx.drawImage(image, 0, 0, width, height);
  for (const a of list) drawOne(ctx, a);
}
