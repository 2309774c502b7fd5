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

// Shared key names; parameters follow the name.
export const queryKeys = {
  sites: () => ["sites"] as const,
  totalOpportunities: () => ["total-opportunities"] as const,
  // A null status lists every status.
  opportunities: (siteId: string, status: string | null, page: number) => ["opportunities", siteId, status, page, 10] as const,
  opportunitiesCount: (siteId: string) => ["opportunities-count", siteId] as const,
  processingStatus: (siteId: string) => ["processingStatus", siteId] as const,
  siteProfile: (siteId: string) => ["site-profile", siteId] as const,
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
    client.invalidateQueries({ queryKey: ["opportunities"] }),
    client.invalidateQueries({ queryKey: ["opportunities-count"] }),
    client.invalidateQueries({ queryKey: ["total-opportunities"] }),
  ]).then(() => undefined);
}

export function invalidateSiteQueries(client: QueryClient): Promise<void> {
  return Promise.all([
    client.invalidateQueries({ queryKey: ["sites"] }),
    client.invalidateQueries({ queryKey: ["processingStatus"] }),
    client.invalidateQueries({ queryKey: ["site-profile"] }),
  ]).then(() => undefined);
}

export function invalidateSiteAndOpportunityQueries(client: QueryClient): Promise<void> {
  return Promise.all([invalidateSiteQueries(client), invalidateOpportunityQueries(client)]).then(() => undefined);
}
