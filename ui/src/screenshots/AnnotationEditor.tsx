import { Circle, Loader2, Pencil, Save, Square, Trash2, Type, Undo2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { Tooltip } from "../kit";
import { afterNextPaint, nextFrame } from "../kit/frames";
import { invoke } from "../platform";
import {
  COLOURS,
  displayScale,
  paintAnnotations,
  shapeIsKept,
  SIZES,
  textFontSize,
  toCanvasPoint,
  type Annotation,
  type Tool,
} from "./annotations";
import { holdImageThread, offThreadImages, pngDataUrlOffThread } from "./imageJobs";
import { screenshotDataUrl } from "./screenshotFiles";

export interface AnnotationEditorProps {
  path: string;
  onSaved: () => void;
  onClose: () => void;
}

interface TextInput {
  x: number;
  y: number;
  screenX: number;
  screenY: number;
  text: string;
}

const TOOLS: { tool: Tool; label: string; icon: ReactNode }[] = [
  { tool: "pen", label: "Draw", icon: <Pencil className="size-4" /> },
  { tool: "rect", label: "Rectangle", icon: <Square className="size-4" /> },
  { tool: "ellipse", label: "Circle", icon: <Circle className="size-4" /> },
  { tool: "text", label: "Text", icon: <Type className="size-4" /> },
];

/**
 * The canvas as a PNG data URL. A copy of its pixels goes to the image thread, which encodes it:
 * a 4K image takes a second or more to encode, and the page keeps drawing meanwhile. Without that
 * thread, the page encodes it itself.
 */
async function canvasDataUrl(canvas: HTMLCanvasElement): Promise<string> {
  if (offThreadImages()) return pngDataUrlOffThread(canvas);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => {
      if (!blob) return reject(new Error("encode failed"));
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    }, "image/png"),
  );
}

function ToolbarButton(props: { label: string; active?: boolean; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <Tooltip content={props.label}>
      <button
        type="button"
        aria-label={props.label}
        aria-pressed={props.active}
        disabled={props.disabled}
        onClick={props.onClick}
        className={
          "flex h-8 min-w-8 items-center justify-center gap-1 rounded-md px-2 text-xs text-white/80 hover:bg-white/10 disabled:opacity-40 " +
          (props.active ? "bg-white/20 text-white" : "")
        }
      >
        {props.children}
      </button>
    </Tooltip>
  );
}

/** Full-window editor that draws strokes, shapes and text onto a screenshot and saves it over the file. */
export function AnnotationEditor({ path, onSaved, onClose }: AnnotationEditorProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const imageRef = useRef<ImageBitmap | HTMLImageElement | null>(null);
  const drawingRef = useRef<Annotation | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [tool, setTool] = useState<Tool>("pen");
  const [colour, setColour] = useState<string>(COLOURS[0]);
  const [size, setSize] = useState<number>(5);
  const [textInput, setTextInput] = useState<TextInput | null>(null);
  const [ready, setReady] = useState(false);
  const [saving, setSaving] = useState(false);

  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  // The save encodes on the image thread: it is started while the editor opens.
  useEffect(() => holdImageThread(), []);

  useEffect(() => {
    (document.activeElement as HTMLElement | null)?.blur?.();
    let live = true;
    let bitmap: ImageBitmap | null = null;
    (async () => {
      const img = new Image();
      img.src = await screenshotDataUrl(path);
      await img.decode();
      // Every stroke repaints the whole image: a bitmap keeps it decoded, where the element's
      // decoded pixels may be dropped and decoded again on the page's thread at the next paint.
      bitmap = typeof createImageBitmap === "function" ? await createImageBitmap(img).catch(() => null) : null;
      if (!live) return bitmap?.close();
      const canvas = canvasRef.current!;
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      imageRef.current = bitmap ?? img;
      setReady(true);
    })().catch(() => {
      if (live) onCloseRef.current();
    });
    return () => {
      live = false;
      bitmap?.close();
    };
  }, [path]);

  const scale = () => {
    const c = canvasRef.current!;
    return displayScale(c.width, c.getBoundingClientRect().width);
  };

  const redraw = useCallback(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx || !imageRef.current) return;
    const list: Annotation[] = [...annotations];
    if (drawingRef.current) list.push(drawingRef.current);
    if (textInput && textInput.text) {
      const s = displayScale(canvas.width, canvas.getBoundingClientRect().width);
      list.push({ type: "text", colour, size: textFontSize(size) * s, x: textInput.x, y: textInput.y, text: textInput.text });
    }
    paintAnnotations(ctx, imageRef.current, list);
  }, [annotations, textInput, colour, size]);

  useEffect(() => {
    if (ready) redraw();
  }, [ready, redraw]);

  /** The list with the open text input committed; closes the input. */
  const commitText = (): Annotation[] => {
    let next = annotations;
    if (textInput) {
      const text = textInput.text.trim();
      if (text) {
        next = [...annotations, { type: "text", colour, size: textFontSize(size) * scale(), x: textInput.x, y: textInput.y, text }];
        setAnnotations(next);
      }
      setTextInput(null);
    }
    return next;
  };

  const pointOf = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const c = e.currentTarget;
    return toCanvasPoint(e.clientX, e.clientY, c.getBoundingClientRect(), c.width, c.height);
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    // While saving, the canvas is being copied out band by band: it stays as it is.
    if (!ready || saving) return;
    const p = pointOf(e);
    if (tool === "text") {
      commitText();
      setTextInput({ x: p.x, y: p.y, screenX: e.clientX, screenY: e.clientY, text: "" });
      return;
    }
    if (textInput) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const width = size * scale();
    drawingRef.current =
      tool === "pen"
        ? { type: "stroke", colour, width, points: [p] }
        : { type: tool, colour, width, x0: p.x, y0: p.y, x1: p.x, y1: p.y };
    redraw();
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const d = drawingRef.current;
    if (!d) return;
    const p = pointOf(e);
    if (d.type === "stroke") d.points.push(p);
    else if (d.type !== "text") {
      d.x1 = p.x;
      d.y1 = p.y;
    }
    redraw();
  };

  const onPointerUp = () => {
    const d = drawingRef.current;
    if (!d) return;
    drawingRef.current = null;
    if (d.type === "stroke" || (d.type !== "text" && shapeIsKept(d))) setAnnotations((list) => [...list, d]);
    else redraw();
  };

  const chooseTool = (t: Tool) => {
    commitText();
    setTool(t);
  };

  // The text field takes the focus when shown, and again shortly after whenever it moves.
  useEffect(() => {
    if (!textInput) return;
    inputRef.current?.focus();
    const timer = setTimeout(() => inputRef.current?.focus(), 20);
    return () => clearTimeout(timer);
  }, [textInput?.screenX, textInput?.screenY]);

  const save = async () => {
    commitText();
    setSaving(true);
    await nextFrame();
    await nextFrame();
    try {
      const dataUrl = await canvasDataUrl(canvasRef.current!);
      await invoke("save_annotated_screenshot", { path, dataUrl });
    } catch {
      setSaving(false);
      return;
    }
    // The editor leaves in one frame and the panel reloads its tiles in a later one, so that no one
    // frame holds both: the close is committed at once (a plain state update could still be waiting
    // when the next frame's callbacks run), and the reload waits until that frame has been drawn.
    flushSync(onClose);
    await afterNextPaint();
    onSaved();
  };

  return (
    <div data-slot="annotation-editor" className="fixed inset-0 z-50 flex flex-col" style={{ background: "rgba(0,0,0,0.85)" }}>
      <div className="flex items-center gap-1 border-b border-white/10 px-3 py-2">
        {TOOLS.map((t) => (
          <ToolbarButton key={t.tool} label={t.label} active={tool === t.tool} onClick={() => chooseTool(t.tool)}>
            {t.icon}
          </ToolbarButton>
        ))}
        <div className="mx-2 h-5 w-px bg-white/15" />
        {COLOURS.map((c) => (
          <Tooltip key={c} content={c}>
            <button
              type="button"
              aria-label={c}
              aria-pressed={colour === c}
              onClick={() => setColour(c)}
              className="mx-0.5 size-5 rounded-full border border-white/30"
              style={{ background: c, outline: colour === c ? "2px solid #fff" : "none", outlineOffset: 2 }}
            />
          </Tooltip>
        ))}
        <div className="mx-2 h-5 w-px bg-white/15" />
        {SIZES.map((n) => (
          <ToolbarButton key={n} label={`Size ${n}`} active={size === n} onClick={() => setSize(n)}>
            <span className="rounded-full bg-white" style={{ width: n, height: n }} />
          </ToolbarButton>
        ))}
        <div className="mx-2 h-5 w-px bg-white/15" />
        <ToolbarButton label="Undo" disabled={annotations.length === 0} onClick={() => setAnnotations((l) => l.slice(0, -1))}>
          <Undo2 className="size-4" />
        </ToolbarButton>
        <ToolbarButton label="Clear all annotations" disabled={annotations.length === 0} onClick={() => setAnnotations([])}>
          <Trash2 className="size-4" />
        </ToolbarButton>
        <div className="flex-1" />
        <ToolbarButton label="Cancel" onClick={onClose}>
          <X className="size-4" />
          Cancel
        </ToolbarButton>
        <ToolbarButton label="Save" disabled={saving || !ready} onClick={() => void save()}>
          {saving ? <Loader2 className="size-4 animate-spin" /> : <Save className="size-4" />}
          Save
        </ToolbarButton>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-4">
        <div className="flex size-full items-center justify-center">
          <canvas
            ref={canvasRef}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerUp}
            className="max-h-full max-w-full"
            style={{ visibility: ready ? "visible" : "hidden", cursor: tool === "text" ? "text" : "crosshair" }}
          />
        </div>
      </div>
      {textInput && (
        <input
          ref={inputRef}
          value={textInput.text}
          placeholder="Type, then Enter…"
          onChange={(e) => setTextInput({ ...textInput, text: e.target.value })}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter") commitText();
            else if (e.key === "Escape") setTextInput(null);
          }}
          className="fixed z-[60] min-w-40 rounded border border-white/30 bg-black/70 px-1 font-bold outline-none"
          style={{ left: textInput.screenX, top: textInput.screenY - 4, color: colour, fontSize: textFontSize(size) }}
        />
      )}
    </div>
  );
}
