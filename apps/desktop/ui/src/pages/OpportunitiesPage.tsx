import { useCallback, useEffect, useRef, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronLeft, ChevronRight, Funnel, Link, Play, Puzzle, Search } from "lucide-react";
import {
  Badge,
  Button,
  Card,
  EmptyState,
  PageHeader,
  Select,
  Skeleton,
  Table,
  TableBody,
  TableHead,
  TableHeader,
  TableRow,
} from "../components/ui";
import {
  apply_opportunities_batch,
  apply_opportunity,
  get_opportunities,
  get_plugin_status,
  get_sites,
  onOpportunitiesCreated,
  preview_opportunity_apply,
  update_opportunity_status,
} from "../lib/backend";
import { errorText } from "../lib/errorText";
import { pluginInstallUrl } from "../lib/safeUrl";
import { useSubscription } from "../lib/useSubscription";
import type { OpportunityPreview, OpportunityView, PluginStatus, SiteInfo } from "../lib/types";
import type { PageParams } from "../app/navigation";
import { isPageNumber, isTextOrNull, usePageFilter, type FilterValue } from "../app/pageMemory";
import { invalidateOpportunityQueries, queryKeys } from "../app/queryClient";
import { failureToast, useToast } from "../app/toast";
import { ExternalAnchor } from "./common/ExternalAnchor";
import { PageBody } from "./PageBody";
import { OpportunityRow, type OpportunityActions } from "./opportunities/OpportunityRow";
import { clampPage, PAGE_SIZE, pageAfterReply, shownRange } from "./opportunities/paging";
import { PreviewSheet } from "./opportunities/PreviewSheet";
import { tellApplyFailed, tellApplyResult, tellBatchResult } from "./opportunities/applyOutcome";
import { followedApply } from "../app/applyEnds";

const STATUS_OPTIONS = [
  ["pending", "Pending"],
  ["approved", "Approved"],
  ["rejected", "Rejected"],
  ["applied", "Applied"],
] as const;

const isStatusFilter = (value: FilterValue): value is string | null =>
  value === null || STATUS_OPTIONS.some(([option]) => option === value);

const EMPTY_SITES: SiteInfo[] = [];
const EMPTY_ITEMS: OpportunityView[] = [];

export function OpportunitiesPage({ params }: { params?: PageParams["opportunities"] }) {
  const client = useQueryClient();
  const toast = useToast();
  // The site, status filter and page survive a reload of the interface after its web process ended.
  const [chosenSite, setSelectedSite] = usePageFilter("opportunities", "siteId", params?.siteId ?? null, isTextOrNull);
  const [status, setStatus] = usePageFilter("opportunities", "status", null, isStatusFilter);
  const [page, setPage] = usePageFilter("opportunities", "page", 1, isPageNumber);
  const [previewItem, setPreviewItem] = useState<OpportunityView | null>(null);
  const [preview, setPreview] = useState<OpportunityPreview | null>(null);
  const [previewLoading, setPreviewLoading] = useState(false);
  // The preview whose reply is awaited; a reply to an earlier one must not land in a newer sheet.
  const previewRequest = useRef(0);

  const sitesQuery = useQuery({ queryKey: queryKeys.sites(), queryFn: get_sites });
  const sites = sitesQuery.data ?? EMPTY_SITES;

  // Without a site to open on (or when it is gone), the first (most recently added) site is selected once the
  // list is there; it is used from that render on, so no empty list flashes before the selection lands.
  const chosenKnown = chosenSite !== null && (sitesQuery.data === undefined || sites.some((s) => s.id === chosenSite));
  const selectedSite = chosenKnown ? chosenSite : (sites[0]?.id ?? null);
  useEffect(() => {
    if (chosenSite !== selectedSite && selectedSite !== null) setSelectedSite(selectedSite);
  }, [chosenSite, selectedSite, setSelectedSite]);

  const opportunities = useQuery({
    queryKey: queryKeys.opportunities(selectedSite ?? "", status, page),
    queryFn: () => get_opportunities(selectedSite!, status ?? undefined, page, PAGE_SIZE),
    enabled: selectedSite !== null,
  });
  const plugin = useQuery({
    queryKey: queryKeys.pluginStatus(selectedSite ?? ""),
    queryFn: () => get_plugin_status(selectedSite!),
    enabled: selectedSite !== null,
    staleTime: 60_000,
  });

  const reply = opportunities.data;
  const items = reply?.items ?? EMPTY_ITEMS;
  const total = reply?.total ?? 0;
  const totalPages = reply?.total_pages ?? 1;

  useEffect(() => {
    if (!reply) return;
    const next = pageAfterReply(page, reply.total_pages);
    if (next !== page) setPage(next);
  }, [reply, page]);

  const refresh = useCallback(() => void invalidateOpportunityQueries(client), [client]);
  useSubscription(onOpportunitiesCreated, refresh);

  const pluginInstalled = plugin.data?.installed ?? false;
  const approvedIds = items.filter((i) => i.status === "approved").map((i) => i.id);
  const site = sites.find((s) => s.id === selectedSite);

  const selectSite = (id: string) => {
    setSelectedSite(id);
    setPage(1);
  };
  const selectStatus = (value: string) => {
    setStatus(value === "" ? null : value);
    setPage(1);
  };

  const statusChange = useMutation({
    mutationFn: ({ item, next }: { item: OpportunityView; next: "approved" | "rejected" }) => update_opportunity_status(item.id, next),
    onSuccess: refresh,
    onError: failureToast(toast, "Update Failed"),
  });

  const closePreview = () => {
    previewRequest.current += 1;
    setPreviewItem(null);
    setPreview(null);
    setPreviewLoading(false);
  };

  const openPreview = async (item: OpportunityView) => {
    const request = ++previewRequest.current;
    setPreviewItem(item);
    setPreview(null);
    setPreviewLoading(true);
    try {
      const result = await preview_opportunity_apply(item.id);
      if (request === previewRequest.current) setPreview(result);
    } catch (e) {
      if (request === previewRequest.current) {
        toast.error("Preview Failed", errorText(e));
        setPreviewItem(null);
      }
    } finally {
      if (request === previewRequest.current) setPreviewLoading(false);
    }
  };

  // Followed as owed until the reply comes: a page loaded after this one was lost tells the end instead.
  const applying = useMutation({
    mutationFn: (item: OpportunityView) => followedApply(selectedSite ?? "", [item.id], false, () => apply_opportunity(item.id)),
    onSuccess: (result) => {
      refresh();
      tellApplyResult(toast, result);
      closePreview();
    },
    onError: (reason) => tellApplyFailed(toast, false, reason),
  });
  const applyingId = applying.isPending ? applying.variables.id : null;

  const batch = useMutation({
    mutationFn: ({ siteId, ids }: { siteId: string; ids: string[] }) =>
      followedApply(siteId, ids, true, () => apply_opportunities_batch(ids)),
    onSuccess: (result) => {
      refresh();
      tellBatchResult(toast, result);
    },
    onError: (reason) => tellApplyFailed(toast, true, reason),
  });

  const actions: OpportunityActions = {
    approve: (item) => statusChange.mutate({ item, next: "approved" }),
    reject: (item) => statusChange.mutate({ item, next: "rejected" }),
    preview: (item) => void openPreview(item),
    apply: (item) => applying.mutate(item),
  };

  const sheet = (
    <PreviewSheet
      item={previewItem}
      preview={preview}
      loading={previewLoading}
      applying={applyingId !== null}
      onClose={closePreview}
      onApply={(item) => applying.mutate(item)}
    />
  );

  return (
    <PageBody pageId="opportunities">
      <PageHeader title="Link Opportunities" description="Review and apply AI-detected internal linking suggestions" />

      {sites.length === 0 ? (
        <EmptyState
          icon={Link}
          title="No sites connected"
          description="Add a WordPress site first to discover internal linking opportunities"
        />
      ) : (
        <>
          {site && plugin.data && !plugin.data.installed && <PluginNotice site={site} status={plugin.data} />}

          <Card className="p-3">
            <div className="flex flex-wrap items-center gap-3">
              <div className="w-56">
                <Select aria-label="Site" value={selectedSite ?? ""} onChange={(e) => selectSite(e.target.value)}>
                  {sites.map((s) => (
                    <option key={s.id} value={s.id}>
                      {s.name}
                    </option>
                  ))}
                </Select>
              </div>
              <div className="flex items-center gap-2">
                <Funnel className="h-3.5 w-3.5 text-muted-foreground" aria-hidden="true" />
                <div className="w-36">
                  <Select aria-label="Status" value={status ?? ""} onChange={(e) => selectStatus(e.target.value)}>
                    <option value="">All Status</option>
                    {STATUS_OPTIONS.map(([value, label]) => (
                      <option key={value} value={value}>
                        {label}
                      </option>
                    ))}
                  </Select>
                </div>
              </div>
              <div className="ml-auto flex items-center gap-2">
                <Badge data-testid="opportunities-total" variant="secondary">{`${total} total`}</Badge>
                {approvedIds.length > 0 && (
                  <Button variant="outline" size="sm" onClick={() => selectedSite !== null && batch.mutate({ siteId: selectedSite, ids: approvedIds })} loading={batch.isPending}>
                    {!batch.isPending && <Play className="h-3.5 w-3.5" aria-hidden="true" />}
                    {`Apply Page (${approvedIds.length})`}
                  </Button>
                )}
              </div>
            </div>
          </Card>

          {selectedSite !== null && opportunities.isPending ? (
            <Card data-testid="opportunities-loading" className="space-y-3 p-4">
              {[0, 1, 2].map((i) => (
                <div key={i} className="flex gap-3">
                  <Skeleton className="h-5 flex-1" />
                  <Skeleton className="h-5 w-20" />
                </div>
              ))}
            </Card>
          ) : items.length === 0 ? (
            <Card>
              <EmptyState
                icon={Search}
                title="No opportunities found"
                description="Run analysis from the Sites page to find internal linking opportunities"
              />
            </Card>
          ) : (
            <Card>
              <Table className="table-fixed">
                <TableHeader>
                  <TableRow>
                    <TableHead className="w-[28%]">Source</TableHead>
                    <TableHead className="w-[28%]">Target</TableHead>
                    <TableHead className="w-[18%]">Anchor Text</TableHead>
                    <TableHead className="w-[60px] text-center">Score</TableHead>
                    <TableHead className="w-[80px] text-center">Status</TableHead>
                    <TableHead className="w-[100px] text-right">Actions</TableHead>
                  </TableRow>
                </TableHeader>
                <TableBody>
                  {items.map((item) => (
                    <OpportunityRow
                      key={item.id}
                      item={item}
                      pluginInstalled={pluginInstalled}
                      applying={applyingId === item.id}
                      actions={actions}
                    />
                  ))}
                </TableBody>
              </Table>
              {totalPages > 1 && <Pager page={page} total={total} totalPages={totalPages} onPage={(p) => setPage(clampPage(p, totalPages))} />}
            </Card>
          )}
        </>
      )}
      {sheet}
    </PageBody>
  );
}

function Pager({ page, total, totalPages, onPage }: { page: number; total: number; totalPages: number; onPage: (page: number) => void }) {
  const { first, last } = shownRange(page, total);
  return (
    <div data-testid="pager" className="flex items-center justify-between border-t px-4 py-2">
      <p data-testid="pager-range" className="text-xs text-muted-foreground">{`Showing ${first}-${last} of ${total}`}</p>
      <div className="flex items-center gap-2">
        <Button variant="ghost" size="sm" className="w-7 px-0" aria-label="Previous page" disabled={page <= 1} onClick={() => onPage(page - 1)}>
          <ChevronLeft className="h-3.5 w-3.5" aria-hidden="true" />
        </Button>
        <span data-testid="pager-page" className="text-xs">{`${page} / ${totalPages}`}</span>
        <Button
          variant="ghost"
          size="sm"
          className="w-7 px-0"
          aria-label="Next page"
          disabled={page >= totalPages}
          onClick={() => onPage(page + 1)}
        >
          <ChevronRight className="h-3.5 w-3.5" aria-hidden="true" />
        </Button>
      </div>
    </div>
  );
}

function PluginNotice({ site, status }: { site: SiteInfo; status: PluginStatus }) {
  const count = status.builder_post_count;
  return (
    <Card data-testid="plugin-notice" className="border-warning/40 bg-warning/5 p-4">
      <div className="flex items-start gap-3">
        <Puzzle className="mt-0.5 h-4 w-4 shrink-0 text-warning" aria-hidden="true" />
        <div className="min-w-0 flex-1 space-y-1">
          <p data-testid="plugin-notice-title" className="text-sm font-medium">
            {`${count} ${count === 1 ? "page" : "pages"} on this site use a page builder (Bricks, Elementor, WPBakery, or Beaver Builder)`}
          </p>
          <p className="text-xs text-muted-foreground">
            Install the free <span className="font-medium text-foreground">Orvane Helper</span> WordPress plugin to automatically
            apply links to page builder content. Without it, builder pages show as link targets but can't be auto-applied.
          </p>
        </div>
        <ExternalAnchor
          href={pluginInstallUrl(site.base_url)}
          data-testid="plugin-notice-install"
          className="inline-flex h-7 shrink-0 items-center rounded-md border border-input bg-background px-2.5 text-xs font-medium transition-colors hover:bg-accent"
        >
          Install Plugin
        </ExternalAnchor>
      </div>
    </Card>
  );
}
