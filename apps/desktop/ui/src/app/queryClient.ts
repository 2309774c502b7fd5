import { QueryClient } from "@tanstack/react-query";

// One cache for the whole interface, kept for the life of the page.
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      staleTime: 60_000,
      retry: 1,
      retryDelay: 1_000,
    },
    mutations: {
      retry: false,
    },
  },
});

// The only place query keys are written. A key is its name followed by its parameters; the name alone
// (the `all…` entries) is the prefix that invalidates every key of that name.
export const queryKeys = {
  sites: () => ["sites"] as const,
  totalOpportunities: () => ["total-opportunities"] as const,
  allOpportunities: () => ["opportunities"] as const,
  // A null status lists every status; the last element is the page size.
  opportunities: (siteId: string, status: string | null, page: number) =>
    [...queryKeys.allOpportunities(), siteId, status, page, 10] as const,
  allOpportunityCounts: () => ["opportunities-count"] as const,
  opportunitiesCount: (siteId: string) => [...queryKeys.allOpportunityCounts(), siteId] as const,
  allProcessingStatuses: () => ["processingStatus"] as const,
  processingStatus: (siteId: string) => [...queryKeys.allProcessingStatuses(), siteId] as const,
  allSiteProfiles: () => ["site-profile"] as const,
  siteProfile: (siteId: string) => [...queryKeys.allSiteProfiles(), siteId] as const,
  pluginStatus: (siteId: string) => ["plugin-status", siteId] as const,
  activeJobs: () => ["activeJobs"] as const,
  site: (siteId: string) => ["site", siteId] as const,
  sitePosts: (siteId: string) => ["sitePosts", siteId] as const,
  aiSettings: () => ["ai-settings"] as const,
  appVersion: () => ["app-version"] as const,
  whatsNew: () => ["whats-new"] as const,
  updateCheck: () => ["update-check"] as const,
  logs: () => ["logs"] as const,
};

export function invalidateOpportunityQueries(client: QueryClient): Promise<void> {
  return Promise.all([
    client.invalidateQueries({ queryKey: queryKeys.allOpportunities() }),
    client.invalidateQueries({ queryKey: queryKeys.allOpportunityCounts() }),
    client.invalidateQueries({ queryKey: queryKeys.totalOpportunities() }),
  ]).then(() => undefined);
}

export function invalidateSiteQueries(client: QueryClient): Promise<void> {
  return Promise.all([
    client.invalidateQueries({ queryKey: queryKeys.sites() }),
    client.invalidateQueries({ queryKey: queryKeys.allProcessingStatuses() }),
    client.invalidateQueries({ queryKey: queryKeys.allSiteProfiles() }),
  ]).then(() => undefined);
}

export function invalidateSiteAndOpportunityQueries(client: QueryClient): Promise<void> {
  return Promise.all([invalidateSiteQueries(client), invalidateOpportunityQueries(client)]).then(() => undefined);
}
