import { decodeHtmlEntities } from "../../lib/htmlText";
import type { PostSummary } from "../../lib/types";

// The distinct types in the order of their first appearance.
export function postTypes(posts: PostSummary[]): string[] {
  return [...new Set(posts.map((p) => p.post_type))];
}

// Search and type filter are applied here, in the interface. The search matches the title as it is
// shown (character references decoded), both sides lower-cased, as a plain substring.
export function shownPosts(posts: PostSummary[], search: string, typeFilter: string): PostSummary[] {
  const needle = search.toLowerCase();
  return posts.filter(
    (p) =>
      (needle === "" || decodeHtmlEntities(p.title).toLowerCase().includes(needle)) &&
      (typeFilter === "all" || p.post_type === typeFilter),
  );
}

export interface PostTotals {
  posts: number;
  words: number;
  internalLinks: number;
  externalLinks: number;
}

// Always over every post of the list, never over the shown ones.
export function postTotals(posts: PostSummary[]): PostTotals {
  return posts.reduce<PostTotals>(
    (t, p) => ({
      posts: t.posts + 1,
      words: t.words + p.word_count,
      internalLinks: t.internalLinks + p.internal_link_count,
      externalLinks: t.externalLinks + p.external_link_count,
    }),
    { posts: 0, words: 0, internalLinks: 0, externalLinks: 0 },
  );
}
