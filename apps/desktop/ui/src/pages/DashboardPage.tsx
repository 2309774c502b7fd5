import { useCallback } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowRight, FileText, Globe, Link2, Plus, Puzzle, Settings, Sparkles, TrendingUp } from "lucide-react";
import { Button, Card, CardContent, CardDescription, CardHeader, CardTitle, PageHeader, Skeleton } from "../components/ui";
import { get_sites, get_total_opportunities_count, onOpportunitiesCreated } from "../lib/backend";
import { useSubscription } from "../lib/useSubscription";
import type { SiteInfo } from "../lib/types";
import { invalidateOpportunityQueries, queryKeys } from "../app/queryClient";
import type { Navigate, PageId } from "../app/navigation";
import { PageBody } from "./PageBody";
import { GettingStartedStep, QuickAction, RecentSiteRow, StatCard } from "./dashboard/parts";
import { dashboardFigures } from "./dashboard/figures";

const QUICK_ACTIONS = [
  { icon: Plus, title: "Add a WordPress Site", description: "Connect a new site to analyze", page: "sites" },
  { icon: Settings, title: "Configure AI Provider", description: "Required for content analysis", page: "settings" },
  { icon: Link2, title: "View Link Opportunities", description: "See suggested internal links", page: "opportunities" },
  {
    icon: Puzzle,
    title: "Install Orvane Helper Plugin",
    description: "Free plugin for page builders and native integrations",
    page: "sites",
  },
] as const;

const GETTING_STARTED = [
  {
    title: "Add your WordPress site",
    description: "Connect using an application password (Users → Profile → Application Passwords)",
  },
  { title: "Configure your AI provider", description: "Required for generating embeddings and analyzing content similarity" },
  { title: "Crawl your site", description: "Fetch all posts and pages to index your content" },
  { title: "Run analysis", description: "Find internal linking opportunities based on semantic similarity" },
] as const;

const EMPTY_SITES: SiteInfo[] = [];

export function DashboardPage({ onNavigate }: { onNavigate?: Navigate }) {
  const client = useQueryClient();
  const sitesQuery = useQuery({ queryKey: queryKeys.sites(), queryFn: get_sites });
  const pendingQuery = useQuery({
    queryKey: queryKeys.totalOpportunities(),
    queryFn: () => get_total_opportunities_count("pending"),
  });
  const refreshOpportunities = useCallback(() => void invalidateOpportunityQueries(client), [client]);
  useSubscription(onOpportunitiesCreated, refreshOpportunities);

  const go = (page: PageId) => onNavigate?.(page);
  const sites = sitesQuery.data ?? EMPTY_SITES;
  const figures = dashboardFigures(sites, Date.now());
  const pending = pendingQuery.data ?? 0;

  return (
    <PageBody pageId="dashboard">
      <PageHeader title="Dashboard" description="Overview of your WordPress internal linking" />

      <div className="grid gap-4 md:grid-cols-2 lg:grid-cols-4">
        <StatCard
          title="Connected Sites"
          value={figures.totalSites}
          icon={Globe}
          trend={figures.sitesNeedingCrawl > 0 ? `${figures.sitesNeedingCrawl} need crawling` : undefined}
          trendType={figures.sitesNeedingCrawl > 0 ? "warning" : "neutral"}
        />
        <StatCard title="Total Content" value={figures.totalPosts} icon={FileText} trend="Posts & pages indexed" />
        <StatCard
          title="Link Opportunities"
          value={pending}
          icon={Link2}
          trend={pending > 0 ? "Pending review" : "Analyze sites to find"}
          trendType={pending > 0 ? "success" : "neutral"}
        />
        <StatCard
          title="Recently Active"
          value={figures.recentlyCrawled}
          icon={TrendingUp}
          trend="Crawled in last 24h"
          trendType={figures.recentlyCrawled > 0 ? "success" : "neutral"}
        />
      </div>

      <div className="grid gap-6 lg:grid-cols-2">
        <Card>
          <CardHeader>
            <CardTitle>Quick Actions</CardTitle>
            <CardDescription>Common tasks to get started</CardDescription>
          </CardHeader>
          <CardContent className="space-y-2">
            {QUICK_ACTIONS.map((action) => (
              <QuickAction
                key={action.title}
                icon={action.icon}
                title={action.title}
                description={action.description}
                onClick={() => go(action.page)}
              />
            ))}
          </CardContent>
        </Card>

        <Card data-testid="recent-sites">
          <CardHeader className="flex-row items-start justify-between">
            <div className="flex flex-col gap-1">
              <CardTitle>Recent Sites</CardTitle>
              <CardDescription>Connected WordPress sites</CardDescription>
            </div>
            {sites.length > 0 && (
              <Button variant="ghost" size="sm" onClick={() => go("sites")}>
                View all
                <ArrowRight className="h-3 w-3" aria-hidden="true" />
              </Button>
            )}
          </CardHeader>
          <CardContent>
            {sitesQuery.isPending ? (
              <div className="space-y-2" data-testid="recent-sites-loading">
                {[0, 1, 2].map((i) => (
                  <div key={i} className="flex items-center justify-between p-2">
                    <div className="space-y-1.5">
                      <Skeleton className="h-3 w-28" />
                      <Skeleton className="h-2 w-16" />
                    </div>
                    <Skeleton className="h-4 w-20" />
                  </div>
                ))}
              </div>
            ) : sites.length === 0 ? (
              <div className="flex flex-col items-center py-6 text-center">
                <Globe className="h-8 w-8 text-muted-foreground" aria-hidden="true" />
                <p className="mt-2 text-xs text-muted-foreground">No sites connected yet</p>
                <Button size="sm" className="mt-3" onClick={() => go("sites")}>
                  <Plus className="h-3.5 w-3.5" aria-hidden="true" />
                  Add site
                </Button>
              </div>
            ) : (
              <div className="space-y-0.5">
                {sites.slice(0, 5).map((site) => (
                  <RecentSiteRow key={site.id} site={site} onClick={() => go("sites")} />
                ))}
              </div>
            )}
          </CardContent>
        </Card>
      </div>

      {sites.length === 0 && (
        <Card className="border-dashed" data-testid="getting-started">
          <CardHeader className="flex-row items-center gap-3">
            <div className="flex h-7 w-7 items-center justify-center rounded-md bg-primary/10">
              <Sparkles className="h-3.5 w-3.5 text-primary" aria-hidden="true" />
            </div>
            <div className="flex flex-col gap-1">
              <CardTitle>Getting Started</CardTitle>
              <CardDescription>Steps to find internal linking opportunities</CardDescription>
            </div>
          </CardHeader>
          <CardContent className="space-y-3">
            {GETTING_STARTED.map((step, i) => (
              <GettingStartedStep key={step.title} number={i + 1} title={step.title} description={step.description} done={false} />
            ))}
          </CardContent>
        </Card>
      )}
    </PageBody>
  );
}
