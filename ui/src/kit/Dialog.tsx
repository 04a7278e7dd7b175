import * as DialogPrimitive from "@radix-ui/react-dialog";
import { XIcon } from "lucide-react";
import type { ComponentProps } from "react";
import { mergeClassNames } from "./mergeClassNames";

// Modal dialogs over the dialog toolkit. The close button, Escape and a click on the overlay all
// report the dialog as closed through the root's onOpenChange(false).

export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogPortal = DialogPrimitive.Portal;
export const DialogClose = DialogPrimitive.Close;

export function DialogOverlay({ className, ...props }: ComponentProps<typeof DialogPrimitive.Overlay>) {
  return (
    <DialogPrimitive.Overlay
      data-slot="dialog-overlay"
      className={mergeClassNames(
        "fixed inset-0 z-50 bg-black/60",
        "data-[state=open]:animate-kit-fade-in data-[state=closed]:animate-kit-fade-out",
        className,
      )}
      {...props}
    />
  );
}

export interface DialogContentProps extends ComponentProps<typeof DialogPrimitive.Content> {
  /** False leaves out the close button (a dialog that only its own buttons may end). */
  showCloseButton?: boolean;
  overlayClassName?: string;
}

export function DialogContent({ className, children, showCloseButton = true, overlayClassName, ...props }: DialogContentProps) {
  return (
    <DialogPortal>
      <DialogOverlay className={overlayClassName} />
      <DialogPrimitive.Content
        data-slot="dialog-content"
        className={mergeClassNames(
          "fixed top-1/2 left-1/2 z-50 w-full max-w-md -translate-x-1/2 -translate-y-1/2",
          "rounded-lg border border-border bg-card p-6 text-card-foreground shadow-lg outline-none",
          "data-[state=open]:animate-kit-zoom-in data-[state=closed]:animate-kit-zoom-out",
          className,
        )}
        {...props}
      >
        {children}
        {showCloseButton && (
        <DialogPrimitive.Close
          data-slot="dialog-close"
          className={mergeClassNames(
            "absolute top-4 right-4 rounded-sm opacity-50 transition-opacity hover:opacity-100",
            "outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background",
            "[&_svg]:pointer-events-none [&_svg]:size-4",
          )}
        >
          <XIcon />
          <span className="sr-only">Close</span>
        </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPortal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="dialog-header" className={mergeClassNames("mb-4 flex flex-col gap-1", className)} {...props} />;
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return (
    <DialogPrimitive.Title data-slot="dialog-title" className={mergeClassNames("text-sm font-semibold", className)} {...props} />
  );
}

export function DialogDescription({ className, ...props }: ComponentProps<typeof DialogPrimitive.Description>) {
  return (
    <DialogPrimitive.Description
      data-slot="dialog-description"
      className={mergeClassNames("text-xs text-muted-foreground", className)}
      {...props}
    />
  );
}
