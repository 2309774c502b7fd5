import { Play, RefreshCw } from "lucide-react";
import {
  Button,
  Sheet,
  SheetBody,
  SheetContent,
  SheetDescription,
  SheetFooter,
  SheetHeader,
  SheetTitle,
} from "../../components/ui";
import { decodeHtmlEntities } from "../../lib/htmlText";
import type { OpportunityPreview, OpportunityView } from "../../lib/types";
import { highlightInsertedLink } from "./textHelpers";

export interface PreviewSheetProps {
  item: OpportunityView | null;
  preview: OpportunityPreview | null;
  loading: boolean;
  applying: boolean;
  onClose: () => void;
  onApply: (item: OpportunityView) => void;
}

const EXCERPT = "whitespace-pre-wrap break-words rounded-md border p-3 font-mono text-xs";

export function PreviewSheet({ item, preview, loading, applying, onClose, onApply }: PreviewSheetProps) {
  return (
    <Sheet open={item !== null} onOpenChange={(open) => !open && onClose()}>
      <SheetContent className="max-w-lg" onClose={onClose}>
        <SheetHeader>
          <SheetTitle>Preview Link Insertion</SheetTitle>
          <SheetDescription>Review the changes before applying to WordPress</SheetDescription>
        </SheetHeader>
        <SheetBody className="space-y-4">
          {loading ? (
            <div className="flex justify-center py-8" data-testid="preview-loading">
              <RefreshCw className="h-5 w-5 animate-spin text-muted-foreground" aria-hidden="true" />
            </div>
          ) : (
            preview &&
            item && (
              <>
                <dl data-testid="preview-summary" className="space-y-1 text-xs">
                  <div className="flex gap-2">
                    <dt className="text-muted-foreground">Source:</dt>
                    <dd>{decodeHtmlEntities(item.source_title)}</dd>
                  </div>
                  <div className="flex gap-2">
                    <dt className="text-muted-foreground">Target:</dt>
                    <dd>{decodeHtmlEntities(item.target_title)}</dd>
                  </div>
                  <div className="flex gap-2">
                    <dt className="text-muted-foreground">Anchor:</dt>
                    <dd>
                      <code className="rounded bg-muted px-1.5 py-0.5">{item.keyword}</code>
                    </dd>
                  </div>
                </dl>
                {preview.error ? (
                  <div data-testid="preview-error" className="whitespace-pre-wrap break-words rounded-md border border-destructive/30 bg-destructive/10 p-3 text-xs text-destructive">
                    {preview.error}
                  </div>
                ) : (
                  <>
                    <section className="space-y-1.5">
                      <h4 className="flex items-center gap-2 text-xs font-medium">
                        <span className="h-2 w-2 rounded-full bg-gray-400" aria-hidden="true" />
                        Before
                      </h4>
                      <div data-testid="excerpt-before" className={`${EXCERPT} bg-muted/30`}>
                        {preview.original_excerpt}
                      </div>
                    </section>
                    <section className="space-y-1.5">
                      <h4 className="flex items-center gap-2 text-xs font-medium">
                        <span className="h-2 w-2 rounded-full bg-success" aria-hidden="true" />
                        After
                      </h4>
                      <div data-testid="excerpt-after" className={`${EXCERPT} border-success/30 bg-success/5`}>
                        {highlightInsertedLink(preview.modified_excerpt)}
                      </div>
                    </section>
                  </>
                )}
              </>
            )
          )}
        </SheetBody>
        <SheetFooter>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="success"
            disabled={!preview || !preview.can_apply}
            loading={applying}
            onClick={() => item && onApply(item)}
          >
            {!applying && <Play className="h-3.5 w-3.5" aria-hidden="true" />}
            Apply Link
          </Button>
        </SheetFooter>
      </SheetContent>
    </Sheet>
  );
}
