import { useQuery } from "@tanstack/react-query";
import { get_opportunities, get_plugin_status, get_processing_status, get_site_profile } from "../../lib/backend";
import type { PluginStatus, ProcessingStatus, SiteInfo } from "../../lib/types";
import { queryKeys } from "../../app/queryClient";

export const PLUGIN_STATUS_STALE_MS = 60_000;

export function pluginStatusQuery(siteId: string) {
  return {
    queryKey: queryKeys.pluginStatus(siteId),
    queryFn: () => get_plugin_status(siteId),
    staleTime: PLUGIN_STATUS_STALE_MS,
  };
}

export function useProcessingStatus(site: SiteInfo) {
  return useQuery({
    queryKey: queryKeys.processingStatus(site.id),
    queryFn: () => get_processing_status(site.id),
    enabled: site.post_count > 0,
  });
}

// Every opportunity row of the site, whatever its status; only the total is read.
export function useOpportunityCount(site: SiteInfo) {
  return useQuery({
    queryKey: queryKeys.opportunitiesCount(site.id),
    queryFn: () => get_opportunities(site.id, undefined, 1, 1),
    enabled: site.post_count > 0,
    select: (page) => page.total,
  });
}

export function useSiteProfile(site: SiteInfo) {
  return useQuery({
    queryKey: queryKeys.siteProfile(site.id),
    queryFn: () => get_site_profile(site.id),
    enabled: site.post_count > 0,
  });
}

export function usePluginStatus(site: SiteInfo) {
  return useQuery({ ...pluginStatusQuery(site.id), enabled: site.post_count > 0 });
}

export function isReady(status: ProcessingStatus | undefined): boolean {
  return !!status && status.is_fully_processed && status.is_fully_embedded;
}

export type PluginState = "missing" | "present" | "unknown";

export function pluginState(status: PluginStatus | undefined): PluginState {
  if (!status) return "unknown";
  return status.installed ? "present" : "missing";
}
