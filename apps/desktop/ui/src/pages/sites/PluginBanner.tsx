import { useQueries } from "@tanstack/react-query";
import { Puzzle } from "lucide-react";
import { Card } from "../../components/ui";
import { pluginInstallUrl } from "../../lib/safeUrl";
import type { SiteInfo } from "../../lib/types";
import { ExternalAnchor } from "../common/ExternalAnchor";
import { pluginStatusQuery } from "./siteQueries";

const BUILDERS = "likely using a page builder (Bricks, Elementor, WPBakery, or Beaver Builder).";
const UNLOCKS = "The plugin unlocks native content access and link insertion.";

// Sites with posts whose companion plugin is known to be missing.
function useSitesMissingPlugin(sites: SiteInfo[]): SiteInfo[] {
  const withPosts = sites.filter((s) => s.post_count > 0);
  const statuses = useQueries({ queries: withPosts.map((s) => pluginStatusQuery(s.id)) });
  return withPosts.filter((_s, i) => statuses[i].data?.installed === false);
}

export function PluginBanner({ sites }: { sites: SiteInfo[] }) {
  const missing = useSitesMissingPlugin(sites);
  if (missing.length === 0) return null;
  const one = missing.length === 1;
  const text = one
    ? `${missing[0].name} has posts with no content - ${BUILDERS} ${UNLOCKS}`
    : `${missing.length} sites have posts with no content - ${BUILDERS} ${UNLOCKS}`;
  return (
    <Card data-testid="plugin-banner" className="border-warning/40 bg-warning/5 p-4">
      <div className="flex items-start gap-3">
        <Puzzle className="mt-0.5 h-4 w-4 shrink-0 text-warning" aria-hidden="true" />
        <div className="min-w-0 space-y-2">
          <p className="text-sm font-medium">Install the free Orvane Helper plugin</p>
          <p data-testid="plugin-banner-text" className="text-xs text-muted-foreground">
            {text}
          </p>
          <div className="flex flex-wrap gap-2">
            {missing.map((s) => (
              <ExternalAnchor
                key={s.id}
                href={pluginInstallUrl(s.base_url)}
                data-testid="plugin-install-link"
                className="inline-flex h-7 items-center gap-1.5 rounded-md border border-input bg-background px-2.5 text-xs font-medium transition-colors hover:bg-accent"
              >
                <Puzzle className="h-3.5 w-3.5" aria-hidden="true" />
                {one ? "Install Plugin" : s.name}
              </ExternalAnchor>
            ))}
          </div>
        </div>
      </div>
    </Card>
  );
}
