import type { HTMLAttributes, ReactNode } from "react";
import { mergeClassNames } from "../../lib/classNames";
import { CloseButton } from "./close-button";
import { closeOnOverlayClick, useOverlayBehaviour } from "./overlay";

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children?: ReactNode;
}

export function Dialog({ open, onOpenChange, children }: DialogProps) {
  useOverlayBehaviour(open, onOpenChange);
  if (!open) return null;
  return (
    <div
      data-testid="dialog-overlay"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 animate-fade-in"
      onClick={closeOnOverlayClick(onOpenChange)}
    >
      {children}
    </div>
  );
}

export interface DialogContentProps extends HTMLAttributes<HTMLDivElement> {
  onClose?: () => void;
}

export function DialogContent({ onClose, className, children, ...props }: DialogContentProps) {
  return (
    <div
      role="dialog"
      aria-modal="true"
      className={mergeClassNames(
        "relative mx-4 max-h-[85vh] w-full max-w-lg overflow-y-auto rounded-lg border bg-background shadow-lg animate-dialog-in",
        className,
      )}
      {...props}
    >
      {children}
      {onClose && <CloseButton onClick={onClose} />}
    </div>
  );
}

export function DialogHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={mergeClassNames("flex flex-col gap-1 p-4 pb-2", className)} {...props} />;
}

export function DialogTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return <h2 className={mergeClassNames("text-base font-semibold tracking-tight", className)} {...props} />;
}

export function DialogDescription({ className, ...props }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={mergeClassNames("text-sm text-muted-foreground", className)} {...props} />;
}

export function DialogFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      className={mergeClassNames("flex flex-col-reverse gap-2 p-4 pt-2 sm:flex-row sm:justify-end", className)}
      {...props}
    />
  );
}
