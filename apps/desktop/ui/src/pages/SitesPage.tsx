import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Globe, LayoutGrid, List, Plus } from "lucide-react";
import {
  Button,
  Card,
  EmptyState,
  PageHeader,
  Skeleton,
  Table,
  TableBody,
  TableHead,
  TableHeader,
  TableRow,
} from "../components/ui";
import { delete_site, get_all_active_jobs, get_sites, onSyncProgress, reset_site_data, sync_and_analyze_site } from "../lib/backend";
import { useSubscription } from "../lib/useSubscription";
import type { SiteInfo, SyncProgress } from "../lib/types";
import type { Navigate } from "../app/navigation";
import { invalidateSiteAndOpportunityQueries, invalidateSiteQueries, queryKeys } from "../app/queryClient";
import { followedSync } from "../app/syncEnds";
import { latestSyncProgress } from "../app/syncProgressLog";
import { failureToast, useToast } from "../app/toast";
import { AddSiteSheet } from "./AddSiteSheet";
import { PageBody } from "./PageBody";
import { PluginBanner } from "./sites/PluginBanner";
import type { SiteRowActions } from "./sites/SiteActions";
import { SiteCard } from "./sites/SiteCard";
import { ConfirmSiteDialog } from "./sites/SiteDialogs";
import { SiteTableRow } from "./sites/SiteTableRow";
import { endsFollowing, followSync, NOT_FOLLOWING, type SyncFollowing } from "./sites/syncFollowing";
import { tellSyncCompleted, tellSyncFailed } from "./sites/syncOutcome";

export const ACTIVE_JOBS_POLL_MS = 2_000;

type View = "table" | "cards";

// Follows one sync: adopts a running one from the active-jobs poll, takes each progress event, and
// ends at "complete" (opening that site's opportunities), at a failed reply, or when the poll shows none.
function useSyncFollowing(onNavigate: Navigate | undefined) {
  const client = useQueryClient();
  const [state, dispatch] = useReducer(followSync, NOT_FOLLOWING);
  // The event handler compares against the latest state, not the one it was set up with.
  const current = useRef<SyncFollowing>(state);
  current.current = state;

  // A reply cached before the page opened may show a sync that has ended since: only replies fetched
  // while the page is shown count.
  const jobs = useQuery({
    queryKey: queryKeys.activeJobs(),
    queryFn: get_all_active_jobs,
    refetchInterval: ACTIVE_JOBS_POLL_MS,
    refetchOnMount: "always",
  });
  const fresh = jobs.isFetchedAfterMount ? jobs.data : undefined;
  // Only a reply that differs from the one examined before counts, so a poll that still shows no job
  // right after a start does not end the following. Applies come and go beside a site's jobs: they change
  // nothing of it.
  const lastExamined = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (!fresh) return;
    const key = JSON.stringify(fresh.filter((job) => job.job_type !== "Applying"));
    if (key === lastExamined.current) return;
    lastExamined.current = key;
    const running = fresh.find((job) => job.job_type === "Syncing");
    const progress = running ? latestSyncProgress(running) : null;
    dispatch({ type: "poll", jobs: fresh, ...(progress ? { progress } : {}) });
  }, [fresh]);

  const onProgress = useCallback(
    (payload: SyncProgress) => {
      const ends = endsFollowing(current.current, payload);
      dispatch({ type: "event", payload });
      if (payload.phase !== "complete") return;
      void invalidateSiteQueries(client);
      if (ends) onNavigate?.("opportunities", { siteId: payload.site_id });
    },
    [client, onNavigate],
  );
  useSubscription(onSyncProgress, onProgress);

  return { state, dispatch };
}

export function SitesPage({ onNavigate }: { onNavigate?: Navigate }) {
  const client = useQueryClient();
  const toast = useToast();
  const sitesQuery = useQuery({ queryKey: queryKeys.sites(), queryFn: get_sites });
  const sites = sitesQuery.data ?? [];

  const [addOpen, setAddOpen] = useState(false);
  const [siteToDelete, setSiteToDelete] = useState<SiteInfo | null>(null);
  const [siteToReset, setSiteToReset] = useState<SiteInfo | null>(null);
  const [view, setView] = useState<View>("table");
  const { state: sync, dispatch } = useSyncFollowing(onNavigate);

  // The reply is handled even after the user has left the page: the refresh and the toast still happen.
  const syncRun = useMutation({
    // Owed until the reply comes: a page loaded after this one was lost tells the end in its place.
    mutationFn: (site: SiteInfo) => followedSync(site.id, () => sync_and_analyze_site(site.id)),
    onSuccess: (result) => {
      void invalidateSiteAndOpportunityQueries(client);
      tellSyncCompleted(toast, result);
    },
    onError: (e) => {
      dispatch({ type: "failed" });
      tellSyncFailed(toast, e);
    },
  });
  const deletion = useMutation({
    mutationFn: (site: SiteInfo) => delete_site(site.id),
    onSuccess: () => {
      void invalidateSiteAndOpportunityQueries(client);
      toast.success("Site Deleted", "The site has been removed");
    },
    onError: failureToast(toast, "Delete Failed"),
  });
  const siteReset = useMutation({
    mutationFn: (site: SiteInfo) => reset_site_data(site.id),
    onSuccess: () => {
      void invalidateSiteAndOpportunityQueries(client);
      toast.success("Data Reset", "Site data has been cleared.");
    },
    onError: failureToast(toast, "Reset Failed"),
  });

  const startSync = (site: SiteInfo) => {
    dispatch({ type: "start", siteId: site.id });
    syncRun.mutate(site);
  };

  const deleteSite = (site: SiteInfo) => {
    setSiteToDelete(null);
    deletion.mutate(site);
  };

  const resetSite = (site: SiteInfo) => {
    setSiteToReset(null);
    siteReset.mutate(site);
  };

  const siteAdded = () => {
    void client.invalidateQueries({ queryKey: queryKeys.sites() });
    toast.success("Site Added", "WordPress site connected");
  };

  const actionsFor = (site: SiteInfo): SiteRowActions => ({
    analyze: () => startSync(site),
    remove: () => setSiteToDelete(site),
    reset: () => setSiteToReset(site),
    viewPosts: () => onNavigate?.("posts", { siteId: site.id }),
    viewOpportunities: () => onNavigate?.("opportunities", { siteId: site.id }),
  });

  const viewProps = (site: SiteInfo) => {
    const syncing = sync.syncingSite === site.id;
    return { site, syncing, progress: syncing ? sync.progress : null, actions: actionsFor(site) };
  };

  return (
    <PageBody pageId="sites">
      <PageHeader
        title="Sites"
        description="Manage your WordPress connections"
        action={
          <>
            {sites.length > 0 && (
              <div className="flex items-center gap-1">
                <Button
                  size="sm"
                  className="w-7 px-0"
                  variant={view === "table" ? "secondary" : "ghost"}
                  aria-label="Table view"
                  aria-pressed={view === "table"}
                  onClick={() => setView("table")}
                >
                  <List className="h-3.5 w-3.5" aria-hidden="true" />
                </Button>
                <Button
                  size="sm"
                  className="w-7 px-0"
                  variant={view === "cards" ? "secondary" : "ghost"}
                  aria-label="Card view"
                  aria-pressed={view === "cards"}
                  onClick={() => setView("cards")}
                >
                  <LayoutGrid className="h-3.5 w-3.5" aria-hidden="true" />
                </Button>
              </div>
            )}
            <Button size="sm" onClick={() => setAddOpen(true)}>
              <Plus className="h-3.5 w-3.5" aria-hidden="true" />
              Add Site
            </Button>
          </>
        }
      />

      <PluginBanner sites={sites} />

      {sitesQuery.isPending ? (
        <Card data-testid="sites-loading" className="space-y-3 p-4">
          <Skeleton className="h-4 w-1/3" />
          <Skeleton className="h-4 w-2/3" />
        </Card>
      ) : sites.length === 0 ? (
        <Card>
          <EmptyState
            icon={Globe}
            title="No sites connected"
            description="Add your first WordPress site to start discovering linking opportunities"
            action={
              <Button size="sm" onClick={() => setAddOpen(true)}>
                <Plus className="h-3.5 w-3.5" aria-hidden="true" />
                Add Site
              </Button>
            }
          />
        </Card>
      ) : view === "table" ? (
        <Card>
          <Table className="table-fixed">
            <TableHeader>
              <TableRow>
                <TableHead>Site</TableHead>
                <TableHead className="w-[70px] text-center">Posts</TableHead>
                <TableHead className="w-[70px] text-center">Chunks</TableHead>
                <TableHead className="w-[90px] text-center">Opportunities</TableHead>
                <TableHead className="w-[140px]">Status</TableHead>
                <TableHead className="w-[200px] text-right">Actions</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {sites.map((site) => (
                <SiteTableRow key={site.id} {...viewProps(site)} />
              ))}
            </TableBody>
          </Table>
        </Card>
      ) : (
        <div className="grid grid-cols-1 gap-3">
          {sites.map((site) => (
            <SiteCard key={site.id} {...viewProps(site)} />
          ))}
        </div>
      )}

      <ConfirmSiteDialog
        site={siteToDelete}
        title="Delete Site"
        question="Delete"
        detail="All crawled data will be removed."
        confirmLabel="Delete"
        busy={deletion.isPending}
        onCancel={() => setSiteToDelete(null)}
        onConfirm={deleteSite}
      />
      <ConfirmSiteDialog
        site={siteToReset}
        title="Reset Site Data"
        question="Reset"
        detail="This will clear all crawled posts, embeddings, and analysis data. The site connection will be preserved."
        confirmLabel="Reset Data"
        busy={siteReset.isPending}
        onCancel={() => setSiteToReset(null)}
        onConfirm={resetSite}
      />
      <AddSiteSheet open={addOpen} onOpenChange={setAddOpen} onSuccess={siteAdded} />
    </PageBody>
  );
}
