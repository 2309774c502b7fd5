#pragma once
// Table `posts`: one row per crawled WordPress post or page, keyed by site and WordPress id.
// A re-crawl refreshes what WordPress gives; what processing derived (Markdown, clean text,
// content hash) survives it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/connection.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

// Items with fewer parsed words are asked of the companion plugin; builder replies with fewer are ignored.
inline constexpr std::int32_t BUILDER_MIN_WORDS = 20;

struct Post {
  std::int64_t id = 0;  // WordPress id, unique within the site
  std::string site_id;
  std::string type;  // "post" or "page"
  std::string title;
  std::string permalink;
  std::string content_raw;
  std::optional<std::string> content_markdown;
  std::optional<std::string> content_clean;
  std::optional<std::string> content_hash;
  std::int32_t word_count = 0;
  std::int32_t internal_link_count = 0;
  std::int32_t external_link_count = 0;
  std::int32_t incoming_internal_links = 0;
  std::optional<std::int32_t> depth;
  std::optional<std::string> wp_modified_gmt;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> builder_type;  // absent: standard WordPress content
  // The content as the editor stores it, from the crawl's edit-context listing; absent for an item the
  // password's user may not edit (`view_only`), a protected item, or a row that predates it. Read only where
  // one post is read (get_post).
  std::optional<std::string> content_editable;
  // WordPress listed the item only as a reader sees it: the site's password may not edit it, so no link can
  // be written into it (it can still be a link's target).
  bool view_only = false;
  // WordPress serves the item behind a password: it is stored without any text, and no processing or
  // page-builder figure counts it.
  bool is_protected = false;
  // A complete crawl no longer found the item published (a draft, private, pending, trashed or deleted):
  // the row is kept, but takes no part until a crawl finds it published again.
  bool unpublished = false;
  // Whether the row holds `content_editable`, also where a listing leaves that text out. Set by every read;
  // upsert_post does not store it.
  bool editable_stored = false;
  // A complete crawl no longer listed the item and its read by id gave no word of WordPress on it: the answer
  // it got instead. The row keeps everything, but takes no part until a listing holds it or a read settles it.
  std::optional<std::string> unchecked;

  bool operator==(const Post&) const = default;
};

// Whether a link may be written into the post as read from the table: the analysis takes it as a source
// only then, and preview and apply refuse any other. Not `view_only`, and its content goes through the
// companion plugin (`builder_type`) or its editable form is stored: the place a preview shows is read from
// that form, so a row stored before the crawl kept it (neither flag set) takes none until a sync stores it.
inline bool takes_links(const Post& post) { return !post.view_only && (post.builder_type || post.editable_stored); }

// The stored content in the form a link is written into: `content_editable`, or for a row without it the
// rendered HTML, which then stands for both forms.
inline std::string_view editable_content(const Post& post) {
  return post.content_editable ? std::string_view(*post.content_editable) : std::string_view(post.content_raw);
}

// Whether a post may take part in suggestions at all, as source or target: published and readable by anyone,
// as far as the last crawl could tell (not `unchecked`). Nothing of a post that fails it is sent to a provider,
// linked to, or counted as work. The one rule: every reader asks it, or kTakesPartSql in a statement.
constexpr bool takes_part(bool is_protected, bool unpublished, bool unchecked) {
  return !is_protected && !unpublished && !unchecked;
}
// takes_part as a condition on a row of table `posts` (its columns unqualified), for every statement that
// counts or picks the posts taking part.
inline constexpr std::string_view kTakesPartSql = "(is_protected = 0 AND unpublished = 0 AND unchecked IS NULL)";
inline bool takes_part(const Post& post) {
  return takes_part(post.is_protected, post.unpublished, post.unchecked.has_value());
}

// Maps a row of the twenty-three columns in the order of `Post`.
DbResult<Post> row_to_post(const Statement& row);

// Inserts the post, or updates an existing (site, id) row in title, permalink, content_raw,
// word_count, the two link counts, wp_modified_gmt, last_synced_at, builder_type, content_editable,
// view_only, is_protected, unpublished and unchecked only.
DbResult<void> upsert_post(DbConnection& db, const Post& post);
// The same statement inside a transaction.
DbResult<void> upsert_post(DbTransaction& tx, const Post& post);
// The site's posts and pages WordPress still publishes (protected ones among them).
DbResult<std::int64_t> count_site_posts(DbConnection& db, std::string_view site_id);
// Posts and pages of the site, ascending by WordPress id, without `content_editable` (a site's worth of a
// second copy of every content would double what processing and profiling hold).
DbResult<std::vector<Post>> list_site_posts(DbConnection& db, std::string_view site_id);
// The permalinks of the site's posts and pages, ascending by WordPress id.
DbResult<std::vector<std::string>> list_site_permalinks(DbConnection& db, std::string_view site_id);
// The same without their texts: `content_raw` empty, `content_markdown`, `content_clean` and
// `content_editable` absent (a site's worth of them runs to tens of megabytes).
DbResult<std::vector<Post>> list_site_posts_without_texts(DbConnection& db, std::string_view site_id);
// What a listing names a post by.
struct PostLabel {
  std::int64_t id = 0;
  std::string title;
  std::string permalink;
  std::optional<std::string> builder_type;
  std::string type;  // "post", "page", ...
  bool unchecked = false;  // see Post::unchecked: nothing of its text is shown
  bool operator==(const PostLabel&) const = default;
};
// The labels of those of `post_ids` the site has (an id given twice is listed once), ascending by id, in
// one query whatever the number of ids.
DbResult<std::vector<PostLabel>> list_post_labels(DbConnection& db, std::string_view site_id,
                                                  const std::vector<std::int64_t>& post_ids);
DbResult<void> delete_site_posts(DbConnection& db, std::string_view site_id);
DbResult<void> set_post_builder_type(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                     const std::optional<std::string>& builder_type);
DbResult<void> set_post_clean_content(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                      std::string_view clean_text, std::int32_t word_count);
// Both forms of the post's content as WordPress answered a content update, so that the next preview and
// apply of the post start from what the site now holds.
DbResult<void> set_post_contents(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                 std::string_view rendered, std::string_view editable);
// Posts with a builder type or fewer than BUILDER_MIN_WORDS words (each counted once), those that take no part
// (protected, unpublished or unchecked) left out: their text is withheld or not to be read, not built elsewhere.
DbResult<std::int32_t> count_builder_posts(DbConnection& db, std::string_view site_id);
DbResult<void> update_post_content(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                   std::string_view markdown, std::string_view clean_text,
                                   std::string_view content_hash, std::int32_t word_count);
// Absent when the site has no post with the id.
DbResult<std::optional<Post>> get_post(DbConnection& db, std::string_view site_id, std::int64_t post_id);
DbResult<std::optional<Post>> get_post(DbTransaction& tx, std::string_view site_id, std::int64_t post_id);
// Forgets what processing derived from the post's text (Markdown, clean text, content hash) and its word count:
// for a post whose text may no longer be kept, such as one now protected by a password (its chunks go by
// delete_post_chunks, its suggestions' texts by forget_post_opportunity_texts).
DbResult<void> forget_post_text(DbTransaction& tx, std::string_view site_id, std::int64_t post_id);
// How the site's post stands as stored; absent when there is no such row.
struct PostStanding {
  bool is_protected = false;
  bool unpublished = false;
  bool unchecked = false;
  bool takes_part() const { return orvane::takes_part(is_protected, unpublished, unchecked); }
};
DbResult<std::optional<PostStanding>> get_post_standing(DbTransaction& tx, std::string_view site_id,
                                                        std::int64_t post_id);
// The id and type of a stored post.
struct PostRef {
  std::int64_t id = 0;
  std::string type;
  std::string title;
  bool operator==(const PostRef&) const = default;
};
// The site's posts and pages not marked unpublished, ascending by id.
DbResult<std::vector<PostRef>> list_published_post_refs(DbConnection& db, std::string_view site_id);
// Records (or with none, clears) the answer that left the post unchecked.
DbResult<void> set_post_unchecked(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                  const std::optional<std::string>& answer);
// Marks the post unpublished (no longer unchecked) and forgets its content hash, so that the processing of a later crawl that finds
// it published again takes it up anew (its chunks go by delete_post_chunks).
DbResult<void> mark_post_unpublished(DbTransaction& tx, std::string_view site_id, std::int64_t post_id);
// Forgets every post's content hash, so that the next processing run takes each post up again.
DbResult<void> clear_site_content_hashes(DbConnection& db, std::string_view site_id);

}  // namespace orvane
