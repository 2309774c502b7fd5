import { CircleAlert, CircleCheckBig, X } from "lucide-react";
import { mergeClassNames } from "../lib/classNames";
import { toastStore, useToasts } from "./toast";

export function Toaster() {
  const toasts = useToasts();
  if (toasts.length === 0) return null;
  return (
    <div className="fixed bottom-4 right-4 z-[100] flex w-80 flex-col gap-2" aria-live="polite">
      {toasts.map((toast) => {
        const success = toast.variant === "success";
        const Icon = success ? CircleCheckBig : CircleAlert;
        return (
          <div
            key={toast.id}
            data-testid="toast"
            data-variant={toast.variant}
            role={success ? "status" : "alert"}
            className={mergeClassNames(
              "flex items-start gap-3 rounded-lg border bg-background p-3 shadow-lg animate-slide-in-right",
              success ? "border-success/30 bg-success/10" : "border-destructive/30 bg-destructive/10",
            )}
          >
            <Icon
              className={mergeClassNames("mt-0.5 h-4 w-4 shrink-0", success ? "text-success" : "text-destructive")}
              aria-hidden="true"
            />
            <div className="min-w-0 flex-1">
              <p data-testid="toast-title" className="text-sm font-medium">
                {toast.title}
              </p>
              {toast.description && (
                <p data-testid="toast-description" className="mt-0.5 break-words text-xs text-muted-foreground">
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
