import { useState, type CSSProperties, type SyntheticEvent } from "react";
import { AlertTriangle, Check, ExternalLink, Eye, Info, Play, X } from "lucide-react";
import { Badge, Button, TableCell, TableRow, type BadgeVariant } from "../../components/ui";
import { mergeClassNames } from "../../lib/classNames";
import { formatDate } from "../../lib/format";
import { decodeHtmlEntities } from "../../lib/htmlText";
import type { OpportunityView } from "../../lib/types";
import { ExternalAnchor } from "../common/ExternalAnchor";
import { highlightKeyword, scorePercent, scoreTone, stripMarkdown, urlPath } from "./textHelpers";

const STATUS_BADGES: Record<string, { variant: BadgeVariant; label: string }> = {
  pending: { variant: "warning", label: "Pending" },
  approved: { variant: "success", label: "Approved" },
  rejected: { variant: "destructive", label: "Rejected" },
  applied: { variant: "info", label: "Applied" },
  deleted: { variant: "secondary", label: "Deleted" },
};

// A row withdrawn because one of its posts left the site is not one a newer analysis replaced: it says so.
const WITHDRAWN_BADGE = { variant: "warning" as const, label: "Withdrawn" };

export function StatusBadge({ status, withdrawn = false }: { status: string; withdrawn?: boolean }) {
  const badge =
    status === "deleted" && withdrawn
      ? WITHDRAWN_BADGE
      : Object.hasOwn(STATUS_BADGES, status)
        ? STATUS_BADGES[status]
        : { variant: "secondary" as const, label: status };
  return (
    <Badge data-testid="status-badge" variant={badge.variant}>
      {badge.label}
    </Badge>
  );
}

export interface OpportunityActions {
  approve: (item: OpportunityView) => void;
  reject: (item: OpportunityView) => void;
  preview: (item: OpportunityView) => void;
  apply: (item: OpportunityView) => void;
}

export interface OpportunityRowProps {
  item: OpportunityView;
  pluginInstalled: boolean;
  applying: boolean;
  actions: OpportunityActions;
}

function PostCell({ title, url, builder, builderTitle }: { title: string; url: string; builder: string | null; builderTitle: string }) {
  return (
    <div className="min-w-0 space-y-0.5">
      <div className="flex min-w-0 items-center gap-1.5">
        <ExternalAnchor
          href={url}
          data-testid="post-link"
          className="flex min-w-0 items-center gap-1 text-sm font-medium hover:text-primary"
        >
          <span className="truncate">{decodeHtmlEntities(title)}</span>
          <ExternalLink className="h-3 w-3 shrink-0 text-muted-foreground" aria-hidden="true" />
        </ExternalAnchor>
        {builder && (
          <Badge variant="secondary" title={builderTitle.replace("{}", builder)} className="shrink-0 px-1.5 text-[9px] uppercase">
            {builder}
          </Badge>
        )}
      </div>
      <p data-testid="post-path" className="truncate text-2xs text-muted-foreground">
        {urlPath(url)}
      </p>
    </div>
  );
}

function ContextHint({ context, keyword }: { context: string; keyword: string }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="relative inline-flex" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <Info data-testid="context-icon" className="h-3.5 w-3.5 cursor-help text-muted-foreground" aria-label="Context" />
      {open && (
        <div
          data-testid="context-popover"
          role="tooltip"
          className="absolute bottom-full left-0 z-50 mb-2 w-80 rounded-md border bg-popover p-3 text-xs text-popover-foreground shadow-md"
        >
          <p className="leading-relaxed">
            {'"...'}
            {highlightKeyword(stripMarkdown(context), keyword)}
            {'..."'}
          </p>
          <p className="mt-2 border-t pt-2 text-muted-foreground">
            Anchor: <span className="font-medium">{keyword}</span>
          </p>
        </div>
      )}
    </span>
  );
}

// Why the last write was not kept, beside the badge: the date as the row's other dates, then the backend's text.
// The table scrolls sideways and so clips what leaves it: the note is placed on the window, below the icon or,
// near the window's foot, above it.
function PutBackNote({ reason, at }: { reason: string; at: string | null }) {
  const [place, setPlace] = useState<CSSProperties | null>(null);
  const open = (event: SyntheticEvent<HTMLElement>) => {
    const icon = event.currentTarget.getBoundingClientRect();
    const right = window.innerWidth - icon.right;
    setPlace(icon.bottom + 200 > window.innerHeight ? { bottom: window.innerHeight - icon.top + 8, right } : { top: icon.bottom + 8, right });
  };
  return (
    <span className="inline-flex" onMouseEnter={open} onMouseLeave={() => setPlace(null)} onFocus={open} onBlur={() => setPlace(null)}>
      <button type="button" data-testid="put-back-icon" aria-label="Why the link was not kept" className="inline-flex cursor-help">
        <AlertTriangle className="h-3.5 w-3.5 text-warning" aria-hidden="true" />
      </button>
      {place && (
        <div
          data-testid="put-back-note"
          role="tooltip"
          style={place}
          className="fixed z-50 w-72 rounded-md border bg-popover p-3 text-left text-xs text-popover-foreground shadow-md"
        >
          {at && (
            <p data-testid="put-back-at" className="mb-1 text-muted-foreground">
              {formatDate(at)}
            </p>
          )}
          <p data-testid="put-back-reason" className="leading-relaxed">
            {reason}
          </p>
        </div>
      )}
    </span>
  );
}

const toneClass = { success: "text-success", warning: "text-warning", muted: "text-muted-foreground" } as const;

export function OpportunityRow({ item, pluginInstalled, applying, actions }: OpportunityRowProps) {
  const builder = item.source_builder_type;
  const blocked = !!builder && !pluginInstalled;
  const score = scorePercent(item.score);

  const applyTitle = builder
    ? pluginInstalled
      ? `Preview is not available for ${builder} pages - the link is inserted directly by the plugin at apply time.`
      : `Install the Orvane Helper plugin to apply links to ${builder} pages.`
    : "Apply";
  const previewTitle = blocked ? `Preview is not available for ${builder} pages. Links are applied directly by the plugin.` : "Preview";

  return (
    <TableRow data-testid="opportunity-row" data-id={item.id}>
      <TableCell className="max-w-0">
        <PostCell title={item.source_title} url={item.source_url} builder={builder} builderTitle="This post is built with {}" />
      </TableCell>
      <TableCell className="max-w-0">
        <PostCell title={item.target_title} url={item.target_url} builder={item.target_builder_type} builderTitle="Target is built with {}" />
      </TableCell>
      <TableCell>
        <div className="flex items-center gap-1.5">
          <code data-testid="keyword" className="max-w-[140px] truncate rounded bg-muted px-1.5 py-0.5 text-xs">
            {item.keyword}
          </code>
          {item.context && <ContextHint context={item.context} keyword={item.keyword} />}
        </div>
      </TableCell>
      <TableCell className="text-center">
        {score !== null && item.score ? (
          <span data-testid="score" data-tone={scoreTone(item.score)} className={mergeClassNames("text-xs font-medium", toneClass[scoreTone(item.score)])}>
            {score}
          </span>
        ) : (
          <span data-testid="score" data-tone="muted" className="text-xs text-muted-foreground">
            -
          </span>
        )}
      </TableCell>
      <TableCell className="text-center">
        <div data-testid="row-status" className="flex items-center justify-center gap-1">
          <StatusBadge status={item.status} withdrawn={item.withdrawn_reason !== null} />
          {item.status !== "applied" && item.put_back_reason && <PutBackNote reason={item.put_back_reason} at={item.put_back_at} />}
        </div>
      </TableCell>
      <TableCell>
        <div data-testid="row-actions" className="flex items-center justify-end gap-0.5">
          {item.status === "pending" && (
            <>
              <Button variant="ghost" size="sm" className="w-7 px-0" title="Approve" aria-label="Approve" onClick={() => actions.approve(item)}>
                <Check className="h-3.5 w-3.5 text-success" aria-hidden="true" />
              </Button>
              <Button variant="ghost" size="sm" className="w-7 px-0" title="Reject" aria-label="Reject" onClick={() => actions.reject(item)}>
                <X className="h-3.5 w-3.5 text-destructive" aria-hidden="true" />
              </Button>
            </>
          )}
          {item.status === "approved" && (
            <>
              <Button
                variant="ghost"
                size="sm"
                className="w-7 px-0"
                title={previewTitle}
                aria-label="Preview"
                disabled={blocked}
                onClick={() => actions.preview(item)}
              >
                <Eye className={mergeClassNames("h-3.5 w-3.5", blocked && "text-muted-foreground")} aria-hidden="true" />
              </Button>
              <Button
                variant="ghost"
                size="sm"
                className="w-7 px-0"
                title={applyTitle}
                aria-label="Apply"
                disabled={applying || blocked}
                onClick={() => actions.apply(item)}
              >
                <Play className={mergeClassNames("h-3.5 w-3.5", blocked ? "text-muted-foreground" : "text-success")} aria-hidden="true" />
              </Button>
            </>
          )}
          {item.status === "applied" && item.applied_at && (
            <span className="text-2xs text-muted-foreground">{formatDate(item.applied_at)}</span>
          )}
          {item.status === "deleted" && item.withdrawn_reason && (
            <span data-testid="withdrawn-reason" className="text-right text-2xs text-muted-foreground">
              {item.withdrawn_reason}
            </span>
          )}
        </div>
      </TableCell>
    </TableRow>
  );
}
