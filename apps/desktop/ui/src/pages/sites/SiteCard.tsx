import { ExternalLink, FileText, Globe, LoaderCircle, Sparkles } from "lucide-react";
import { Badge, Button, Card, Progress } from "../../components/ui";
import { mergeClassNames } from "../../lib/classNames";
import { formatDate } from "../../lib/format";
import { ExternalAnchor } from "../common/ExternalAnchor";
import { SiteMenu, type SiteViewProps } from "./SiteActions";
import { isReady, useProcessingStatus } from "./siteQueries";
import { stepLabel } from "./syncFollowing";

export function SiteCard({ site, syncing, progress, actions }: SiteViewProps) {
  const status = useProcessingStatus(site).data;
  const ready = isReady(status);
  const hasPosts = site.post_count > 0;

  return (
    <Card data-testid="site-card" data-site-id={site.id} className={mergeClassNames("p-4", syncing && "border-primary")}>
      <div className="flex items-start justify-between gap-4">
        <div className="flex min-w-0 items-start gap-3">
          <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-muted">
            <Globe className="h-4 w-4 text-muted-foreground" aria-hidden="true" />
          </div>
          <div className="min-w-0 space-y-1">
            <div className="flex items-center gap-1.5">
              <span data-testid="site-name" className="truncate text-sm font-medium">
                {site.name}
              </span>
              <ExternalAnchor href={site.base_url} aria-label="Open site" className="text-muted-foreground hover:text-foreground">
                <ExternalLink className="h-3 w-3" aria-hidden="true" />
              </ExternalAnchor>
              {ready && !syncing && <Badge variant="success">Ready</Badge>}
            </div>
            {syncing && progress ? (
              <div data-testid="card-progress" className="space-y-1">
                <p className="text-xs text-primary">
                  {`Step ${progress.step_num}/${progress.total_steps}: ${stepLabel(progress.step)}`}
                </p>
                <Progress size="sm" value={progress.current} max={progress.total || 1} />
                <p className="text-xs text-muted-foreground">{progress.message}</p>
              </div>
            ) : (
              <p data-testid="card-facts" className="flex flex-wrap gap-x-3 text-xs text-muted-foreground">
                <span>{`${site.post_count} posts`}</span>
                {status && <span>{`${status.embedded_chunks}/${status.total_chunks} embedded`}</span>}
                {site.last_crawl_at && <span>{`Last analyzed ${formatDate(site.last_crawl_at)}`}</span>}
              </p>
            )}
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          {hasPosts && (
            <Button variant="ghost" size="sm" className="w-7 px-0" title="View posts" aria-label="View posts" onClick={actions.viewPosts}>
              <FileText className="h-3.5 w-3.5" aria-hidden="true" />
            </Button>
          )}
          <Button
            variant="ghost"
            size="sm"
            className="w-7 px-0"
            title="Analyze site"
            aria-label="Analyze site"
            onClick={actions.analyze}
            disabled={syncing}
          >
            {syncing ? (
              <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
            ) : (
              <Sparkles className="h-3.5 w-3.5" aria-hidden="true" />
            )}
          </Button>
          <SiteMenu site={site} syncing={syncing} offerOpportunities={ready} actions={actions} />
        </div>
      </div>
    </Card>
  );
}
