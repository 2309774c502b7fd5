import { useQuery } from "@tanstack/react-query";
import { ArrowLeft, FileText } from "lucide-react";
import { Button, PageHeader } from "../components/ui";
import { get_site, get_site_posts } from "../lib/backend";
import { queryKeys } from "../app/queryClient";
import { NotYetAvailable } from "./NotYetAvailable";
import { PageBody } from "./PageBody";

export interface SitePostsPageProps {
  siteId: string;
  onBack: () => void;
}

export function SitePostsPage({ siteId, onBack }: SitePostsPageProps) {
  const site = useQuery({ queryKey: queryKeys.site(siteId), queryFn: () => get_site(siteId) });
  const posts = useQuery({ queryKey: queryKeys.sitePosts(siteId), queryFn: () => get_site_posts(siteId) });
  const postCount = (posts.data ?? []).length;

  return (
    <PageBody pageId="posts">
      <PageHeader
        title={
          <>
            <Button variant="ghost" size="sm" className="w-7 px-0" onClick={onBack} aria-label="Back">
              <ArrowLeft className="h-4 w-4" aria-hidden="true" />
            </Button>
            <span className="truncate">{(site.data?.name ?? "Site") + " Posts"}</span>
          </>
        }
        description={site.data ? `${postCount} posts and pages from ${site.data.base_url}` : "Loading..."}
      />
      <NotYetAvailable icon={FileText} title="Site Posts" />
    </PageBody>
  );
}
