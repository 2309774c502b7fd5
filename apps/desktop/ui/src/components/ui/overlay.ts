import { useEffect, type MouseEvent } from "react";

// Shared by Dialog and Sheet: Escape closes, the page body stops scrolling while open.
export function useOverlayBehaviour(open: boolean, onOpenChange: (open: boolean) => void): void {
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "Escape") onOpenChange(false);
    };
    document.addEventListener("keydown", onKeyDown);
    document.body.style.overflow = "hidden";
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      document.body.style.overflow = "";
    };
  }, [open, onOpenChange]);
}

// Only a click on the dimmed area itself closes, never one inside the content.
export function closeOnOverlayClick(onOpenChange: (open: boolean) => void) {
  return (e: MouseEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onOpenChange(false);
  };
}
