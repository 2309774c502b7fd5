import { useEffect, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Sparkles } from "lucide-react";
import { Button, Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../components/ui";
import { check_whats_new, dismiss_whats_new } from "../lib/backend";
import { queryKeys } from "../app/queryClient";
import { renderReleaseNotes } from "./whatsNew/releaseNotes";

// Shows the running version's release notes once after an update.
export function WhatsNewDialog() {
  const client = useQueryClient();
  const whatsNew = useQuery({ queryKey: queryKeys.whatsNew(), queryFn: check_whats_new, staleTime: Infinity });
  const [open, setOpen] = useState(false);
  const info = whatsNew.data;

  useEffect(() => {
    if (info?.show_dialog) setOpen(true);
  }, [info]);

  // Every way of closing marks the version as seen; a failure closes it all the same, without a message
  // (it is shown again at the next start).
  const dismissal = useMutation({
    mutationFn: dismiss_whats_new,
    onSuccess: () => void client.invalidateQueries({ queryKey: queryKeys.whatsNew() }),
    onSettled: () => setOpen(false),
  });

  if (!info?.show_dialog) return null;

  const dismiss = () => dismissal.mutate();

  return (
    <Dialog open={open} onOpenChange={(next) => !next && void dismiss()}>
      <DialogContent className="max-w-md" onClose={() => void dismiss()} data-testid="whats-new">
        <DialogHeader className="flex-row items-center gap-3">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-linear-to-br from-violet-500 to-purple-700 shadow-lg shadow-purple-500/30">
            <Sparkles className="h-5 w-5 text-white" aria-hidden="true" />
          </div>
          <div>
            <DialogTitle>{`What's New in v${info.version}`}</DialogTitle>
            <p className="text-sm text-muted-foreground">Thanks for updating Orvane!</p>
          </div>
        </DialogHeader>
        <div className="px-4 pb-2 text-sm leading-relaxed text-muted-foreground">
          {info.release_notes ? (
            // The renderer escapes every character of the notes before it adds its own few elements.
            <div data-testid="release-notes" dangerouslySetInnerHTML={{ __html: renderReleaseNotes(info.release_notes) }} />
          ) : (
            <p data-testid="release-notes">This version includes performance improvements and bug fixes.</p>
          )}
        </div>
        <DialogFooter className="border-t pt-4">
          <Button className="w-full sm:w-auto" onClick={() => void dismiss()}>
            Got it!
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
