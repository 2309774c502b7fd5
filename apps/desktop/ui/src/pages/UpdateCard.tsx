import { useEffect, useRef, useState } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import { Download, RotateCcw, X } from "lucide-react";
import { Button } from "../components/ui";
import { check_for_updates, install_update, restartApp } from "../lib/backend";
import { queryKeys } from "../app/queryClient";
import { failureToast, useToast } from "../app/toast";

// A successful installation normally ends the process before any reply; after this long the card
// says the update is installed on its own.
export const INSTALL_FALLBACK_MS = 30_000;

// Shown instead of an install button where the installation cannot replace itself.
export const PACKAGE_MANAGER_HINT = "Please update Orvane through your system's package manager.";

export function UpdateCard() {
  const toast = useToast();
  const update = useQuery({ queryKey: queryKeys.updateCheck(), queryFn: check_for_updates, staleTime: Infinity, retry: false });
  const [dismissed, setDismissed] = useState(false);
  // Set when the installation has run for the fallback's time without a reply.
  const [timedOut, setTimedOut] = useState(false);
  const fallback = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const cancelFallback = () => {
    if (fallback.current !== undefined) clearTimeout(fallback.current);
    fallback.current = undefined;
  };
  useEffect(() => cancelFallback, []);

  const installation = useMutation({
    mutationFn: install_update,
    onSettled: cancelFallback,
    onError: failureToast(toast, "Update Failed"),
  });
  const installing = installation.isPending && !timedOut;
  const installed = installation.isSuccess || timedOut;

  if (!update.data?.available || dismissed) return null;
  const canInstall = update.data.can_install !== false;

  const install = () => {
    setTimedOut(false);
    cancelFallback();
    fallback.current = setTimeout(() => {
      fallback.current = undefined;
      setTimedOut(true);
    }, INSTALL_FALLBACK_MS);
    installation.mutate();
  };

  const restart = async () => {
    try {
      await restartApp();
    } catch {
      toast.error("Restart Failed", "Please close and reopen Orvane manually.");
    }
  };

  return (
    <div
      data-testid="update-card"
      className="fixed bottom-4 right-4 z-40 flex w-full max-w-sm gap-3 rounded-lg border bg-card p-4 shadow-lg animate-fade-in"
    >
      <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-success/10">
        <Download className="h-4 w-4 text-success" aria-hidden="true" />
      </div>
      <div className="min-w-0 flex-1 space-y-2">
        <div className="flex items-start justify-between gap-2">
          <div className="min-w-0">
            <p data-testid="update-title" className="text-sm font-medium">
              {installed ? "Update Installed" : "Update Available"}
            </p>
            <p data-testid="update-subtitle" className="text-xs text-muted-foreground">
              {installed
                ? "Restart to apply the update."
                : canInstall
                  ? `Version ${update.data.latest_version ?? ""} is ready`
                  : `Version ${update.data.latest_version ?? ""} is available. ${PACKAGE_MANAGER_HINT}`}
            </p>
          </div>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={() => setDismissed(true)}
            className="rounded-sm opacity-60 transition-opacity hover:opacity-100"
          >
            <X className="h-3.5 w-3.5" aria-hidden="true" />
          </button>
        </div>
        <div className="flex gap-2">
          {installed ? (
            <Button size="sm" onClick={() => void restart()}>
              <RotateCcw className="h-3.5 w-3.5" aria-hidden="true" />
              Restart Now
            </Button>
          ) : (
            <>
              {canInstall && (
                <Button size="sm" onClick={install} loading={installing}>
                  {installing ? "Installing..." : "Install & Restart"}
                </Button>
              )}
              <Button size="sm" variant="ghost" onClick={() => setDismissed(true)}>
                Later
              </Button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
