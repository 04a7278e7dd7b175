import { useEffect, useRef } from "react";
import { invoke } from "../platform";
import {
  clampPoint,
  effectiveMonitor,
  LABEL_FONT,
  labelPlacement,
  MIN_SELECTION,
  monitorFromQuery,
  regionSelection,
  selectionRect,
  sizeLabel,
  type Point,
} from "./overlayGeometry";

const PAGE_STYLE = "html,body{margin:0;padding:0;background:transparent;overflow:hidden}#root{background:transparent}";

interface DragState {
  dragging: boolean;
  submitting: boolean;
  pointerId: number | null;
  start: Point;
  end: Point;
}

/**
 * The page of one screenshot overlay window: it dims its monitor and lets the user drag a
 * rectangle; a release hands the rectangle to the capture, Escape cancels the capture.
 */
export function RegionOverlay() {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    canvas.style.visibility = "visible";
    const monitor = effectiveMonitor(monitorFromQuery(window.location.search), canvas.width, canvas.height);
    const ctx = canvas.getContext("2d");
    const s: DragState = { dragging: false, submitting: false, pointerId: null, start: { x: 0, y: 0 }, end: { x: 0, y: 0 } };

    const draw = () => {
      if (!ctx) return;
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.fillStyle = s.submitting ? "rgba(0,0,0,0.18)" : "rgba(0,0,0,0.42)";
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      if (s.submitting || !s.dragging) return;
      const r = selectionRect(s.start, s.end);
      if (r.width < 1 || r.height < 1) return;
      ctx.clearRect(r.left, r.top, r.width, r.height);
      ctx.strokeStyle = "#22c55e";
      ctx.lineWidth = 2;
      ctx.strokeRect(r.left, r.top, r.width, r.height);
      const text = sizeLabel(r, monitor, canvas.width, canvas.height);
      ctx.font = LABEL_FONT;
      const place = labelPlacement(r, ctx.measureText(text).width);
      ctx.fillStyle = "#22c55e";
      ctx.fillRect(place.box.left, place.box.top, place.box.width, place.box.height);
      ctx.fillStyle = "#fff";
      ctx.fillText(text, place.textX, place.baseline);
    };

    const pointOf = (e: PointerEvent): Point => {
      const b = canvas.getBoundingClientRect();
      return clampPoint({ x: e.clientX - b.left, y: e.clientY - b.top }, canvas.width, canvas.height);
    };

    const onDown = (e: PointerEvent) => {
      if (s.submitting) return;
      if (s.pointerId !== null && canvas.hasPointerCapture?.(s.pointerId)) canvas.releasePointerCapture(s.pointerId);
      canvas.setPointerCapture?.(e.pointerId);
      s.pointerId = e.pointerId;
      s.dragging = true;
      s.start = s.end = pointOf(e);
      draw();
    };
    const onMove = (e: PointerEvent) => {
      if (!s.dragging || e.pointerId !== s.pointerId) return;
      s.end = pointOf(e);
      draw();
    };
    const onUp = (e: PointerEvent) => {
      if (!s.dragging || e.pointerId !== s.pointerId) return;
      if (canvas.hasPointerCapture?.(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
      s.pointerId = null;
      s.dragging = false;
      s.end = pointOf(e);
      const r = selectionRect(s.start, s.end);
      if (r.width < MIN_SELECTION || r.height < MIN_SELECTION) {
        draw();
        return;
      }
      s.submitting = true;
      draw();
      invoke("save_region_screenshot", { selection: regionSelection(monitor, canvas.width, canvas.height, r) }).catch(() => {
        s.submitting = false;
        draw();
      });
    };
    const onCancel = (e: PointerEvent) => {
      if (e.pointerId !== s.pointerId) return;
      s.pointerId = null;
      s.dragging = false;
      if (canvas.hasPointerCapture?.(e.pointerId)) canvas.releasePointerCapture(e.pointerId);
      draw();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || s.submitting) return;
      e.preventDefault();
      invoke("cancel_region_screenshot").catch(() => {});
    };

    canvas.addEventListener("pointerdown", onDown);
    canvas.addEventListener("pointermove", onMove);
    canvas.addEventListener("pointerup", onUp);
    canvas.addEventListener("pointercancel", onCancel);
    window.addEventListener("keydown", onKey);
    draw();
    return () => {
      canvas.removeEventListener("pointerdown", onDown);
      canvas.removeEventListener("pointermove", onMove);
      canvas.removeEventListener("pointerup", onUp);
      canvas.removeEventListener("pointercancel", onCancel);
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  return (
    <>
      <style>{PAGE_STYLE}</style>
      <div className="fixed inset-0 select-none" style={{ background: "transparent" }}>
        <canvas
          ref={canvasRef}
          data-slot="region-overlay"
          style={{ width: "100%", height: "100%", display: "block", cursor: "crosshair", visibility: "hidden" }}
        />
      </div>
    </>
  );
}
