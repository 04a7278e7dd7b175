import { ClockIcon, Trash2Icon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { mergeClassNames } from "../kit";
import { addDocumentListener, addWindowListener } from "../panes/domListeners";
import {
  ageText,
  hasVisibleEntry,
  POPOVER_ROWS_MAX_HEIGHT_PX,
  POPOVER_WIDTH_PX,
  popoverPosition,
  ROW_HIGHLIGHT_MS,
  type HistoryEntry,
} from "./dictationRules";

export interface SttHistoryPopoverProps {
  history: readonly HistoryEntry[];
  onClear: () => void;
  /** Types the text into the active pane; false when there is none. */
  onInsert: (text: string) => boolean;
}

/** The toolbar's history button and its popover of recent transcripts. */
export function SttHistoryPopover({ history, onClear, onInsert }: SttHistoryPopoverProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const [highlighted, setHighlighted] = useState<number | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (rect) setPosition(popoverPosition(rect, window.innerWidth));
  }, []);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const offResize = addWindowListener("resize", place);
    const offScroll = addWindowListener("scroll", place, { capture: true });
    const offPress = addDocumentListener("pointerdown", (e) => {
      const target = e.target as Node | null;
      if (target && (buttonRef.current?.contains(target) || popoverRef.current?.contains(target))) return;
      setOpen(false);
    });
    return () => {
      offResize();
      offScroll();
      offPress();
    };
  }, [open, place]);

  useEffect(() => {
    if (highlighted === null) return;
    const timer = setTimeout(() => setHighlighted(null), ROW_HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlighted]);

  const now = Date.now();
  const rows = history.map((entry, index) => ({ entry, index })).filter(({ entry }) => entry.text.trim() !== "");

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        title="STT history"
        aria-label="STT history"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="relative flex size-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground"
      >
        <ClockIcon className="size-4" />
        {hasVisibleEntry(history) && (
          <span data-slot="history-dot" className="absolute top-1 right-1 size-1.5 rounded-full bg-[#22c55e]" />
        )}
      </button>
      {open && position && (
        <div
          ref={popoverRef}
          data-slot="stt-history-popover"
          className="fixed z-50 rounded-lg border border-border bg-popover text-popover-foreground shadow-xl"
          style={{ left: position.left, top: position.top, width: POPOVER_WIDTH_PX }}
        >
          <div className="flex items-center justify-between border-b border-border px-3 py-2">
            <span className="text-xs font-semibold">STT History</span>
            {history.length > 0 && (
              <button
                type="button"
                onClick={() => {
                  onClear();
                  setOpen(false);
                }}
                className="flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-muted-foreground hover:bg-accent hover:text-foreground"
              >
                <Trash2Icon className="size-3" />
                Clear
              </button>
            )}
          </div>
          {rows.length === 0 ? (
            <div className="px-3 py-4 text-center text-xs text-muted-foreground">No transcriptions yet</div>
          ) : (
            <div className="overflow-y-auto py-1" style={{ maxHeight: POPOVER_ROWS_MAX_HEIGHT_PX }}>
              {rows.map(({ entry, index }) => (
                <button
                  key={`${entry.timestamp}-${index}`}
                  type="button"
                  title="Click to insert into terminal"
                  data-highlighted={highlighted === index}
                  onClick={() => {
                    if (onInsert(entry.text)) setHighlighted(index);
                  }}
                  className={mergeClassNames(
                    "block w-full px-3 py-1.5 text-left transition-colors hover:bg-accent",
                    highlighted === index && "bg-[#22c55e]/15",
                  )}
                >
                  <span className="line-clamp-2 font-mono text-xs break-words">{entry.text.trim()}</span>
                  <span className="text-[10px] text-muted-foreground">{ageText(now, entry.timestamp)} ago</span>
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </>
  );
}
