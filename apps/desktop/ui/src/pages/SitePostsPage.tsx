import { useQuery } from "@tanstack/react-query";
import { ArrowLeft, ExternalLink, FileText, Globe, Link2, Search, type LucideIcon } from "lucide-react";
import {
  Badge,
  Button,
  Card,
  CardContent,
  EmptyState,
  Input,
  PageHeader,
  Select,
  Skeleton,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableHeader,
  TableRow,
  type BadgeVariant,
} from "../components/ui";
import { get_site, get_site_posts } from "../lib/backend";
import { mergeClassNames } from "../lib/classNames";
import { formatNumber } from "../lib/format";
import { decodeHtmlEntities } from "../lib/htmlText";
import type { PostSummary } from "../lib/types";
import { isText, usePageFilter } from "../app/pageMemory";
import { queryKeys } from "../app/queryClient";
import { ExternalAnchor } from "./common/ExternalAnchor";
import { PageBody } from "./PageBody";
import { postTotals, postTypes, shownPosts } from "./posts/postFilter";

export interface SitePostsPageProps {
  siteId: string;
  onBack: () => void;
}

const EMPTY_POSTS: PostSummary[] = [];

export function SitePostsPage({ siteId, onBack }: SitePostsPageProps) {
  const site = useQuery({ queryKey: queryKeys.site(siteId), queryFn: () => get_site(siteId) });
  const postsQuery = useQuery({ queryKey: queryKeys.sitePosts(siteId), queryFn: () => get_site_posts(siteId) });
  // Kept across a reload of the interface after its web process ended.
  const [search, setSearch] = usePageFilter("posts", "search", "", isText);
  const [typeFilter, setTypeFilter] = usePageFilter("posts", "type", "all", isText);

  const posts = postsQuery.data ?? EMPTY_POSTS;
  const shown = shownPosts(posts, search, typeFilter);
  const totals = postTotals(posts);
  const filtered = search !== "" || typeFilter !== "all";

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
        description={site.data ? `${posts.length} posts and pages from ${site.data.base_url}` : "Loading..."}
      />

      <div className="grid grid-cols-4 gap-4">
        <TotalTile label="Total Content" icon={FileText} value={formatNumber(totals.posts)} />
        <TotalTile label="Total Words" icon={Globe} value={formatNumber(totals.words)} />
        <TotalTile label="Internal Links" icon={Link2} value={formatNumber(totals.internalLinks)} />
        <TotalTile label="External Links" icon={ExternalLink} value={formatNumber(totals.externalLinks)} />
      </div>

      <Card>
        <CardContent className="space-y-3 pt-4">
          <div className="flex items-center gap-3">
            <div className="relative flex-1">
              <Search className="pointer-events-none absolute left-2.5 top-1/2 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" aria-hidden="true" />
              <Input
                aria-label="Search posts"
                placeholder="Search posts..."
                className="pl-8"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
            </div>
            <Select aria-label="Type" value={typeFilter} onChange={(e) => setTypeFilter(e.target.value)} className="w-36">
              <option value="all">All Types</option>
              {postTypes(posts).map((t) => (
                <option key={t} value={t}>
                  {t.charAt(0).toUpperCase() + t.slice(1)}
                </option>
              ))}
            </Select>
            <span data-testid="posts-count" className="ml-auto whitespace-nowrap text-xs text-muted-foreground">
              {`${shown.length} of ${posts.length} posts`}
            </span>
          </div>

          {postsQuery.isPending ? (
            <div className="space-y-2" data-testid="posts-loading">
              {[0, 1, 2, 3, 4].map((i) => (
                <Skeleton key={i} className="h-8 w-full" />
              ))}
            </div>
          ) : shown.length === 0 ? (
            filtered ? (
              <EmptyState icon={FileText} title="No matching posts" description="Try adjusting your search or filters" />
            ) : (
              <EmptyState icon={FileText} title="No posts crawled" description="Crawl the site first to fetch content" />
            )
          ) : (
            <Table className="table-fixed">
              <TableHeader>
                <TableRow>
                  <TableHead className="w-1/2">Title</TableHead>
                  <TableHead className="w-[80px] text-center">Type</TableHead>
                  <TableHead className="w-[80px] text-right">Words</TableHead>
                  <TableHead className="w-[80px] text-right">Internal</TableHead>
                  <TableHead className="w-[80px] text-right">External</TableHead>
                  <TableHead className="w-[50px]" />
                </TableRow>
              </TableHeader>
              <TableBody>
                {shown.map((post) => (
                  <PostRow key={post.id} post={post} />
                ))}
              </TableBody>
            </Table>
          )}
        </CardContent>
      </Card>
    </PageBody>
  );
}

function TotalTile({ label, icon: Icon, value }: { label: string; icon: LucideIcon; value: string }) {
  return (
    <Card data-testid="posts-total" className="flex items-center gap-3 p-3">
      <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-primary/10">
        <Icon className="h-4 w-4 text-primary" aria-hidden="true" />
      </div>
      <div className="min-w-0">
        <p data-testid="posts-total-value" className="text-lg font-bold">
          {value}
        </p>
        <p className="truncate text-xs text-muted-foreground">{label}</p>
      </div>
    </Card>
  );
}

const TYPE_BADGE: Record<string, BadgeVariant> = { post: "default", page: "secondary", product: "info" };

function typeBadge(type: string): BadgeVariant {
  return Object.hasOwn(TYPE_BADGE, type) ? TYPE_BADGE[type] : "secondary";
}

export function PostRow({ post }: { post: PostSummary }) {
  const title = decodeHtmlEntities(post.title);
  const variant = typeBadge(post.post_type);
  return (
    <TableRow data-testid="post-row">
      <TableCell>
        <div className="flex min-w-0 items-center gap-2">
          <FileText className="h-3.5 w-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
          <span data-testid="post-title" className="truncate" title={title}>
            {title || "(No title)"}
          </span>
        </div>
      </TableCell>
      <TableCell className="text-center">
        <Badge data-testid="post-type" data-variant={variant} variant={variant}>
          {post.post_type}
        </Badge>
      </TableCell>
      <TableCell data-testid="post-words" className="text-right tabular-nums">
        {formatNumber(post.word_count)}
      </TableCell>
      <TableCell
        className={mergeClassNames("text-right", post.internal_link_count > 0 ? "text-success" : "text-muted-foreground")}
      >
        {post.internal_link_count}
      </TableCell>
      <TableCell className="text-right text-muted-foreground">{post.external_link_count}</TableCell>
      <TableCell>
        <ExternalAnchor href={post.permalink} aria-label="Open post" className="text-muted-foreground hover:text-foreground">
          <ExternalLink className="h-3.5 w-3.5" aria-hidden="true" />
        </ExternalAnchor>
      </TableCell>
    </TableRow>
  );
}
