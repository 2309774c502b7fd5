import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui";
import type { SiteInfo } from "../../lib/types";

export interface ConfirmSiteDialogProps {
  site: SiteInfo | null;
  title: string;
  question: string;
  detail: string;
  confirmLabel: string;
  busy: boolean;
  onCancel: () => void;
  onConfirm: (site: SiteInfo) => void;
}

// Asks before a site is deleted or reset: `{question} "{name}"? {detail}`.
export function ConfirmSiteDialog({ site, title, question, detail, confirmLabel, busy, onCancel, onConfirm }: ConfirmSiteDialogProps) {
  return (
    <Dialog open={site !== null} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent onClose={onCancel}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{site ? `${question} "${site.name}"? ${detail}` : ""}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" loading={busy} onClick={() => site && onConfirm(site)}>
            {confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
