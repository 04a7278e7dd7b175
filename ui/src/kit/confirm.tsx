import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "./Button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "./Dialog";

export interface ConfirmOptions {
  title: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

export type ConfirmFn = (options: ConfirmOptions) => Promise<boolean>;

const ConfirmContext = createContext<ConfirmFn | null>(null);

/** The one way for a view to ask a yes-or-no question: resolves true when confirmed, else false. */
export function useConfirm(): ConfirmFn {
  const confirm = useContext(ConfirmContext);
  if (!confirm) throw new Error("useConfirm must be used within a ConfirmProvider");
  return confirm;
}

export function ConfirmProvider({ children }: { children?: ReactNode }) {
  const [question, setQuestion] = useState<ConfirmOptions | null>(null);
  const pending = useRef<((answer: boolean) => void) | null>(null);

  const settle = useCallback((answer: boolean) => {
    const resolve = pending.current;
    pending.current = null;
    resolve?.(answer);
  }, []);

  const confirm = useCallback<ConfirmFn>(
    (options) =>
      new Promise<boolean>((resolve) => {
        // A question still shown is replaced; its caller hears "no" rather than waiting forever.
        settle(false);
        pending.current = resolve;
        setQuestion(options);
      }),
    [settle],
  );

  const answer = useCallback(
    (value: boolean) => {
      settle(value);
      setQuestion(null);
    },
    [settle],
  );

  useEffect(() => () => settle(false), [settle]);

  return (
    <ConfirmContext.Provider value={confirm}>
      {children}
      <Dialog open={question !== null} onOpenChange={(open) => !open && answer(false)}>
        {question && (
          <DialogContent
            className="max-w-sm"
            {...(question.description === undefined ? { "aria-describedby": undefined } : {})}
          >
            <DialogHeader>
              <DialogTitle>{question.title}</DialogTitle>
              {question.description !== undefined && <DialogDescription>{question.description}</DialogDescription>}
            </DialogHeader>
            <div className="mt-2 flex justify-end gap-2">
              <Button variant="outline" size="sm" onClick={() => answer(false)}>
                {question.cancelLabel ?? "Cancel"}
              </Button>
              <Button size="sm" variant={question.destructive ? "destructive" : "default"} onClick={() => answer(true)}>
                {question.confirmLabel ?? "Confirm"}
              </Button>
            </div>
          </DialogContent>
        )}
      </Dialog>
    </ConfirmContext.Provider>
  );
}
