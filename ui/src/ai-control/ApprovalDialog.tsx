import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { Button, Dialog, DialogContent, DialogTitle } from "../kit";
import type { ApprovalRequest } from "./approvalQueue";
import { detailParts } from "./approvalText";

/** How long a request is on screen before "Approve once" acts. */
export const APPROVE_DELAY_MS = 500;

export interface ApprovalDialogProps {
  /** The request shown; null closes the dialog. */
  request: ApprovalRequest | null;
  onAnswer: (id: string, approved: boolean) => void;
}

const ACTIVATING_KEYS = new Set(["Enter", " "]);

/**
 * The modal card of the first waiting approval request. Only its two buttons end it. A button acts
 * only on a press that began on it while its request was shown: the second click of a double click,
 * a held key's repeats, or a press begun on the previous request answer nothing.
 */
export function ApprovalDialog({ request, onAnswer }: ApprovalDialogProps) {
  const rejectRef = useRef<HTMLButtonElement>(null);
  // The request a press began on, set by the press and used up by the click it makes.
  const armed = useRef<string | null>(null);
  const [approveReady, setApproveReady] = useState<string | null>(null);
  const id = request?.id ?? null;

  useEffect(() => {
    armed.current = null;
    setApproveReady(null);
    if (id === null) return;
    rejectRef.current?.focus();
    const timer = setTimeout(() => setApproveReady(id), APPROVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [id]);

  if (!request) return null;

  const arm = () => {
    armed.current = request.id;
  };
  const armByKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!ACTIVATING_KEYS.has(e.key)) return;
    if (e.repeat) e.preventDefault();
    else arm();
  };
  // A press never moves the focus: it stays on "Reject", where each new request put it, so that a
  // press landing on the next request (a double click's second one) cannot leave it elsewhere.
  const keepFocus = (e: MouseEvent<HTMLButtonElement>) => e.preventDefault();
  const answer = (approved: boolean) => (e: MouseEvent<HTMLButtonElement>) => {
    const pressedHere = armed.current === request.id && e.detail <= 1;
    armed.current = null;
    if (!pressedHere) return;
    if (approved && approveReady !== request.id) return;
    onAnswer(request.id, approved);
  };

  return (
    <Dialog open onOpenChange={() => {}}>
      <DialogContent
        showCloseButton={false}
        overlayClassName="z-[200] bg-black/65"
        className="z-[200] flex max-h-[85vh] max-w-lg flex-col gap-3"
        aria-describedby={undefined}
        data-slot="approval-dialog"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          rejectRef.current?.focus();
        }}
        onEscapeKeyDown={(e) => e.preventDefault()}
        onPointerDownOutside={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
        onFocus={(e) => {
          // A press on the card's text would leave the focus on the card itself.
          if (e.target === e.currentTarget) rejectRef.current?.focus();
        }}
      >
        <div className="text-[11px] font-semibold tracking-wide text-amber-400 uppercase">MCP action requires approval</div>
        <DialogTitle className="shrink-0 text-base font-semibold break-words">{request.title}</DialogTitle>
        <div
          data-slot="approval-detail"
          className="min-h-0 flex-1 overflow-y-auto rounded-md border border-border bg-muted/40 p-3 font-mono text-xs break-words whitespace-pre-wrap"
        >
          {detailParts(request.detail).map((part, i) =>
            part.hidden ? (
              <span key={i} data-hidden-char className="mx-px rounded-sm bg-amber-500/20 px-0.5 text-amber-300">
                {part.text}
              </span>
            ) : (
              <span key={i}>{part.text}</span>
            ),
          )}
        </div>
        <p className="text-xs text-muted-foreground">
          Only approve this if it matches the action you asked the terminal agent to perform.
        </p>
        <div data-slot="approval-buttons" className="flex shrink-0 justify-end gap-2">
          <Button
            ref={rejectRef}
            variant="outline"
            size="sm"
            onPointerDown={arm}
            onKeyDown={armByKey}
            onMouseDown={keepFocus}
            onClick={answer(false)}
          >
            Reject
          </Button>
          <Button
            size="sm"
            className="bg-amber-500 text-black hover:bg-amber-400 aria-disabled:cursor-default aria-disabled:opacity-50"
            aria-disabled={approveReady !== request.id}
            onMouseDown={keepFocus}
            onPointerDown={arm}
            onKeyDown={armByKey}
            onClick={answer(true)}
          >
            Approve once
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
