import type { HTMLAttributes, ReactNode } from "react";
import { mergeClassNames } from "../../lib/classNames";
import { CloseButton } from "./close-button";
import { closeOnOverlayClick, useOverlayBehaviour } from "./overlay";

export interface SheetProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children?: ReactNode;
}

export function Sheet({ open, onOpenChange, children }: SheetProps) {
  useOverlayBehaviour(open, onOpenChange);
  if (!open) return null;
  return (
    <div
      data-testid="sheet-overlay"
      className="fixed inset-0 z-50 bg-black/50 backdrop-blur-sm animate-fade-in"
      onClick={closeOnOverlayClick(onOpenChange)}
    >
      {children}
    </div>
  );
}

export interface SheetContentProps extends HTMLAttributes<HTMLDivElement> {
  onClose?: () => void;
}

export function SheetContent({ onClose, className, children, ...props }: SheetContentProps) {
  return (
    <div
      role="dialog"
      aria-modal="true"
      className={mergeClassNames(
        "fixed inset-y-0 right-0 flex h-full w-full max-w-md flex-col border-l bg-background shadow-2xl animate-slide-in-right",
        className,
      )}
      {...props}
    >
      {onClose && <CloseButton onClick={onClose} />}
      {children}
    </div>
  );
}

export function SheetHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={mergeClassNames("flex shrink-0 flex-col gap-1.5 border-b px-6 py-4", className)} {...props} />;
}

export function SheetTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return <h2 className={mergeClassNames("text-lg font-semibold tracking-tight", className)} {...props} />;
}

export function SheetDescription({ className, ...props }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={mergeClassNames("text-sm text-muted-foreground", className)} {...props} />;
}

export function SheetBody({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={mergeClassNames("flex-1 overflow-y-auto px-6 py-4", className)} {...props} />;
}

export function SheetFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      className={mergeClassNames("flex shrink-0 justify-end gap-2 border-t bg-muted/30 px-6 py-4", className)}
      {...props}
    />
  );
}
