import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { EllipsisVertical } from "lucide-react";
import { mergeClassNames } from "../../lib/classNames";

export interface DropdownMenuProps {
  iconSize?: "default" | "sm";
  children?: ReactNode;
}

interface MenuPosition {
  top: number;
  right: number;
}

export function DropdownMenu({ iconSize = "default", children }: DropdownMenuProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<MenuPosition>({ top: 0, right: 0 });
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (e: globalThis.MouseEvent) => {
      const target = e.target as Node;
      if (menuRef.current?.contains(target) || triggerRef.current?.contains(target)) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onMouseDown);
    return () => document.removeEventListener("mousedown", onMouseDown);
  }, [open]);

  const onTriggerClick = (e: MouseEvent<HTMLButtonElement>) => {
    // A clickable row under the trigger must not react.
    e.stopPropagation();
    e.preventDefault();
    if (!open && triggerRef.current) {
      const rect = triggerRef.current.getBoundingClientRect();
      setPosition({ top: rect.bottom + 4, right: window.innerWidth - rect.right });
    }
    setOpen((o) => !o);
  };

  const small = iconSize === "sm";
  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={onTriggerClick}
        className={mergeClassNames(
          "inline-flex items-center justify-center rounded-md bg-muted transition-colors hover:bg-accent",
          small ? "h-7 w-7" : "h-8 w-8",
        )}
      >
        <EllipsisVertical className={small ? "h-3 w-3" : "h-4 w-4"} aria-hidden="true" />
        <span className="sr-only">Open menu</span>
      </button>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            role="menu"
            style={{ top: position.top, right: position.right }}
            className="fixed z-50 min-w-40 rounded-md border bg-popover py-1 text-popover-foreground shadow-md"
            onClick={(e) => {
              // Events from a portal still bubble through the React tree; keep them from the row too.
              e.stopPropagation();
              setOpen(false);
            }}
          >
            {children}
          </div>,
          document.body,
        )}
    </>
  );
}

export interface DropdownMenuItemProps {
  variant?: "default" | "destructive";
  onClick?: () => void;
  disabled?: boolean;
  children?: ReactNode;
}

export function DropdownMenuItem({ variant = "default", onClick, disabled, children }: DropdownMenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={onClick}
      className={mergeClassNames(
        "flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm transition-colors",
        "disabled:cursor-not-allowed disabled:opacity-50",
        variant === "destructive"
          ? "text-destructive enabled:hover:bg-destructive/10"
          : "text-foreground enabled:hover:bg-accent",
      )}
    >
      {children}
    </button>
  );
}

export function DropdownMenuSeparator() {
  return <div role="separator" className="my-1 h-px bg-border" />;
}
