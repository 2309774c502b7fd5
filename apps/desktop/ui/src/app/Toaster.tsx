import { CircleAlert, CircleCheckBig, TriangleAlert, X } from "lucide-react";
import { mergeClassNames } from "../lib/classNames";
import { toastStore, useToasts } from "./toast";

// Every frame is opaque (a tint mixed into the card colour): a toast covers the table it floats over.
const variantLook = {
  success: { icon: CircleCheckBig, frame: "border-success/30 bg-success-tint", iconClass: "text-success" },
  warning: { icon: TriangleAlert, frame: "border-warning/40 bg-warning-tint", iconClass: "text-warning" },
  destructive: { icon: CircleAlert, frame: "border-destructive/30 bg-destructive-tint", iconClass: "text-destructive" },
} as const;

export function Toaster() {
  const toasts = useToasts();
  if (toasts.length === 0) return null;
  return (
    <div className="fixed bottom-4 right-4 z-[100] flex w-80 flex-col gap-2" aria-live="polite">
      {toasts.map((toast) => {
        const success = toast.variant === "success";
        const look = variantLook[toast.variant];
        const Icon = look.icon;
        return (
          // However long its text, a toast stays inside the window: the text scrolls under the title and the
          // close button, and long words wrap.
          <div
            key={toast.id}
            data-testid="toast"
            data-variant={toast.variant}
            role={success ? "status" : "alert"}
            className={mergeClassNames(
              "flex max-h-[calc(100vh-2rem)] items-start gap-3 rounded-lg border p-3 shadow-lg animate-slide-in-right",
              look.frame,
            )}
          >
            <Icon
              className={mergeClassNames("mt-0.5 h-4 w-4 shrink-0", look.iconClass)}
              aria-hidden="true"
            />
            <div className="flex min-h-0 min-w-0 flex-1 flex-col self-stretch">
              <p data-testid="toast-title" className="shrink-0 text-sm font-medium wrap-anywhere">
                {toast.title}
              </p>
              {toast.description && (
                <p
                  data-testid="toast-description"
                  className="mt-0.5 max-h-48 min-h-0 overflow-y-auto text-xs text-muted-foreground wrap-anywhere"
                >
                  {toast.description}
                </p>
              )}
            </div>
            <button
              type="button"
              aria-label="Close"
              data-testid="toast-close"
              onClick={() => toastStore.removeToast(toast.id)}
              className="shrink-0 rounded-sm opacity-60 transition-opacity hover:opacity-100"
            >
              <X className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
