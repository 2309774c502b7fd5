import { ExternalLink, FileText, Globe, LoaderCircle, Puzzle, Sparkles } from "lucide-react";
import { Button, TableCell, TableRow } from "../../components/ui";
import { pluginInstallUrl } from "../../lib/safeUrl";
import { ExternalAnchor } from "../common/ExternalAnchor";
import { ProfileHover } from "./ProfilePopover";
import { SiteMenu, type SiteViewProps } from "./SiteActions";
import { SiteStatusCell } from "./SiteStatus";
import { pluginState, useOpportunityCount, usePluginStatus, useProcessingStatus, useSiteProfile } from "./siteQueries";

export function SiteTableRow({ site, syncing, progress, actions }: SiteViewProps) {
  const status = useProcessingStatus(site);
  const opportunityCount = useOpportunityCount(site).data ?? 0;
  const profile = useSiteProfile(site).data;
  const plugin = usePluginStatus(site).data;
  const plugState = pluginState(plugin);
  const hasPosts = site.post_count > 0;

  return (
    <TableRow data-testid="site-row" data-site-id={site.id}>
      <TableCell>
        <div className="flex min-w-0 items-center gap-2">
          <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-muted">
            <Globe className="h-3.5 w-3.5 text-muted-foreground" aria-hidden="true" />
          </div>
          <ProfileHover profile={profile} className="min-w-0 flex-1">
            <div className="flex min-w-0 items-center gap-1.5">
              <span data-testid="site-name" className="truncate font-medium">
                {site.name}
              </span>
              <ExternalAnchor href={site.base_url} aria-label="Open site" className="shrink-0 text-muted-foreground hover:text-foreground">
                <ExternalLink className="h-3 w-3" aria-hidden="true" />
              </ExternalAnchor>
              {plugState === "missing" && (
                <ExternalAnchor
                  href={pluginInstallUrl(site.base_url)}
                  data-testid="install-helper"
                  title="Some posts have no content - install Orvane Helper plugin for page builder support"
                  className="inline-flex shrink-0 items-center gap-1 whitespace-nowrap rounded-full border border-warning/30 bg-warning/10 px-1.5 text-2xs font-medium text-warning hover:bg-warning/20"
                >
                  <Puzzle className="h-2.5 w-2.5" aria-hidden="true" />
                  Install Helper
                </ExternalAnchor>
              )}
              {plugState === "present" && (
                <span
                  data-testid="helper-badge"
                  title={`Orvane Helper v${plugin?.plugin_version ?? ""} installed`}
                  className="inline-flex shrink-0 items-center gap-1 rounded-full border border-success/30 bg-success/10 px-1.5 text-2xs font-medium text-success"
                >
                  <Puzzle className="h-2.5 w-2.5" aria-hidden="true" />
                  Helper
                </span>
              )}
            </div>
            <p data-testid="site-subline" className="truncate text-xs text-muted-foreground">
              {profile?.niche ? profile.niche : site.base_url}
            </p>
          </ProfileHover>
        </div>
      </TableCell>
      <TableCell className="text-center">{site.post_count}</TableCell>
      <TableCell data-testid="site-chunks" className="text-center">
        {status.data ? status.data.total_chunks : "-"}
      </TableCell>
      <TableCell data-testid="site-opportunities" className="text-center">
        {opportunityCount > 0 ? (
          <button type="button" onClick={actions.viewOpportunities} className="font-medium text-primary hover:underline">
            {opportunityCount}
          </button>
        ) : (
          "-"
        )}
      </TableCell>
      <TableCell>
        <SiteStatusCell site={site} syncing={syncing} progress={progress} status={status.data} />
      </TableCell>
      <TableCell>
        <div className="flex items-center justify-end gap-1">
          {hasPosts && (
            <Button variant="outline" size="sm" className="gap-1.5" onClick={actions.viewPosts}>
              <FileText className="h-3.5 w-3.5" aria-hidden="true" />
              Posts
            </Button>
          )}
          <Button size="sm" className="gap-1.5" onClick={actions.analyze} disabled={syncing}>
            {syncing ? (
              <LoaderCircle className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
            ) : (
              <Sparkles className="h-3.5 w-3.5" aria-hidden="true" />
            )}
            Analyze
          </Button>
          <SiteMenu site={site} syncing={syncing} offerOpportunities={opportunityCount > 0} actions={actions} />
        </div>
      </TableCell>
    </TableRow>
  );
}
