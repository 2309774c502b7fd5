import type { SiteInfo } from "../../lib/types";

const DAY_MS = 86_400_000;

export interface DashboardFigures {
  totalSites: number;
  totalPosts: number;
  sitesNeedingCrawl: number;
  recentlyCrawled: number;
}

// Worked out from the site list on every render; `now` is milliseconds since the epoch.
export function dashboardFigures(sites: SiteInfo[], now: number): DashboardFigures {
  const since = now - DAY_MS;
  let totalPosts = 0;
  let sitesNeedingCrawl = 0;
  let recentlyCrawled = 0;
  for (const site of sites) {
    totalPosts += site.post_count;
    if (!site.last_crawl_at) {
      sitesNeedingCrawl += 1;
    } else if (Date.parse(site.last_crawl_at) > since) {
      recentlyCrawled += 1;
    }
  }
  return { totalSites: sites.length, totalPosts, sitesNeedingCrawl, recentlyCrawled };
}
