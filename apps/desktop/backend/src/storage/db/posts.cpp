#include "storage/db/posts.hpp"

#include "storage/db/table_access.hpp"

namespace orvane {

namespace {
constexpr const char* kPostSelect =
    "SELECT id, site_id, type, title, permalink, content_raw, content_markdown, content_clean, content_hash, "
    "word_count, internal_link_count, external_link_count, incoming_internal_links, depth, wp_modified_gmt, "
    "last_synced_at, builder_type";
// One post is read whole; a listing leaves its editable copy out.
const std::string kPostColumns =
    std::string(kPostSelect) + ", content_editable, view_only, is_protected, unpublished, content_editable IS NOT NULL, unchecked FROM posts";
const std::string kListedPostColumns =
    std::string(kPostSelect) + ", NULL, view_only, is_protected, unpublished, content_editable IS NOT NULL, unchecked FROM posts";

constexpr const char* kUpsertPost =
    "INSERT INTO posts (id, site_id, type, title, permalink, content_raw, content_markdown, content_clean, "
    "content_hash, word_count, internal_link_count, external_link_count, incoming_internal_links, depth, "
    "wp_modified_gmt, last_synced_at, builder_type, content_editable, view_only, is_protected, unpublished, unchecked)\n"
    "               VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "?20, ?21, ?22)\n"
    "               ON CONFLICT(site_id, id) DO UPDATE SET\n"
    "                   title = excluded.title,\n"
    "                   permalink = excluded.permalink,\n"
    "                   content_raw = excluded.content_raw,\n"
    "                   word_count = excluded.word_count,\n"
    "                   internal_link_count = excluded.internal_link_count,\n"
    "                   external_link_count = excluded.external_link_count,\n"
    "                   wp_modified_gmt = excluded.wp_modified_gmt,\n"
    "                   last_synced_at = excluded.last_synced_at,\n"
    "                   builder_type = excluded.builder_type,\n"
    "                   content_editable = excluded.content_editable,\n"
    "                   view_only = excluded.view_only,\n"
    "                   is_protected = excluded.is_protected,\n"
    "                   unpublished = excluded.unpublished,\n"
    "                   unchecked = excluded.unchecked";
}  // namespace

DbResult<Post> row_to_post(const Statement& row) {
  RowReader r(row);
  Post post;
  post.id = r.int64(0);
  post.site_id = r.text(1);
  post.type = r.text(2);
  post.title = r.text(3);
  post.permalink = r.text(4);
  post.content_raw = r.text(5);
  post.content_markdown = r.optional_text(6);
  post.content_clean = r.optional_text(7);
  post.content_hash = r.optional_text(8);
  post.word_count = r.int32(9);
  post.internal_link_count = r.int32(10);
  post.external_link_count = r.int32(11);
  post.incoming_internal_links = r.int32(12);
  post.depth = r.optional_int32(13);
  post.wp_modified_gmt = r.optional_text(14);
  post.last_synced_at = r.optional_text(15);
  post.builder_type = r.optional_text(16);
  post.content_editable = r.optional_text(17);
  post.view_only = r.flag(18);
  post.is_protected = r.flag(19);
  post.unpublished = r.flag(20);
  post.editable_stored = r.flag(21);
  post.unchecked = r.optional_text(22);
  return r.finish(std::move(post));
}

namespace {
template <class Db>
DbResult<void> upsert_post_on(Db& db, const Post& p) {
  return execute_write(db, kUpsertPost, p.id, p.site_id, p.type, p.title, p.permalink, p.content_raw,
                       p.content_markdown, p.content_clean, p.content_hash, p.word_count, p.internal_link_count,
                       p.external_link_count, p.incoming_internal_links, p.depth, p.wp_modified_gmt,
                       p.last_synced_at, p.builder_type, p.content_editable, p.view_only, p.is_protected,
                       p.unpublished, p.unchecked);
}

template <class Db>
DbResult<std::optional<Post>> get_post_on(Db& db, std::string_view site_id, std::int64_t post_id) {
  return query_row<Post>(db, kPostColumns + " WHERE site_id = ?1 AND id = ?2", row_to_post, site_id,
                         post_id);
}
}  // namespace

DbResult<void> upsert_post(DbConnection& db, const Post& post) { return upsert_post_on(db, post); }
DbResult<void> upsert_post(DbTransaction& tx, const Post& post) { return upsert_post_on(tx, post); }

DbResult<std::int64_t> count_site_posts(DbConnection& db, std::string_view site_id) {
  return query_count(db, "SELECT COUNT(*) FROM posts WHERE site_id = ?1 AND unpublished = 0", site_id);
}

DbResult<std::vector<Post>> list_site_posts(DbConnection& db, std::string_view site_id) {
  return query_rows<Post>(db, kListedPostColumns + " WHERE site_id = ?1 ORDER BY id", row_to_post,
                          site_id);
}

DbResult<std::vector<std::string>> list_site_permalinks(DbConnection& db, std::string_view site_id) {
  return query_rows<std::string>(db, "SELECT permalink FROM posts WHERE site_id = ?1 ORDER BY id",
                                 [](const Statement& row) { return row.text(0); }, site_id);
}

DbResult<std::vector<Post>> list_site_posts_without_texts(DbConnection& db, std::string_view site_id) {
  return query_rows<Post>(db,
                          "SELECT id, site_id, type, title, permalink, '', NULL, NULL, content_hash, word_count, "
                          "internal_link_count, external_link_count, incoming_internal_links, depth, wp_modified_gmt, "
                          "last_synced_at, builder_type, NULL, view_only, is_protected, unpublished, "
                          "content_editable IS NOT NULL, unchecked "
                          "FROM posts WHERE site_id = ?1 ORDER BY id",
                          row_to_post, site_id);
}

DbResult<std::vector<PostLabel>> list_post_labels(DbConnection& db, std::string_view site_id,
                                                  const std::vector<std::int64_t>& post_ids) {
  // The ids travel as one JSON array: a statement's parameters are limited in number, a page's ids are not.
  std::string ids = "[";
  for (std::size_t i = 0; i < post_ids.size(); ++i) {
    if (i) ids += ',';
    ids += std::to_string(post_ids[i]);
  }
  ids += ']';
  return query_rows<PostLabel>(
      db,
      "SELECT id, title, permalink, builder_type, type, unchecked IS NOT NULL FROM posts WHERE site_id = ?1 AND id IN (SELECT value FROM "
      "json_each(?2)) ORDER BY id",
      [](const Statement& row) -> DbResult<PostLabel> {
        RowReader r(row);
        PostLabel label;
        label.id = r.int64(0);
        label.title = r.text(1);
        label.permalink = r.text(2);
        label.builder_type = r.optional_text(3);
        label.type = r.text(4);
        label.unchecked = r.flag(5);
        return r.finish(std::move(label));
      },
      site_id, ids);
}

DbResult<void> delete_site_posts(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "DELETE FROM posts WHERE site_id = ?1", site_id);
}

DbResult<void> set_post_builder_type(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                     const std::optional<std::string>& builder_type) {
  return execute_write(db, "UPDATE posts SET builder_type = ?1 WHERE site_id = ?2 AND id = ?3", builder_type,
                       site_id, post_id);
}

DbResult<void> set_post_clean_content(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                      std::string_view clean_text, std::int32_t word_count) {
  return execute_write(db, "UPDATE posts SET content_clean = ?1, word_count = ?2 WHERE site_id = ?3 AND id = ?4",
                       clean_text, word_count, site_id, post_id);
}

DbResult<void> set_post_contents(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                 std::string_view rendered, std::string_view editable) {
  return execute_write(db, "UPDATE posts SET content_raw = ?1, content_editable = ?2 WHERE site_id = ?3 AND id = ?4",
                       rendered, editable, site_id, post_id);
}

DbResult<std::int32_t> count_builder_posts(DbConnection& db, std::string_view site_id) {
  auto count = query_count(
      db,
      "SELECT COUNT(*) FROM posts WHERE site_id = ?1 AND " + std::string(kTakesPartSql) +
          " AND (builder_type IS NOT NULL OR word_count < ?2)",
      site_id, BUILDER_MIN_WORDS);
  if (!count) return tl::unexpected(count.error());
  return static_cast<std::int32_t>(*count);
}

DbResult<void> update_post_content(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                   std::string_view markdown, std::string_view clean_text,
                                   std::string_view content_hash, std::int32_t word_count) {
  return execute_write(db,
                       "UPDATE posts SET content_markdown = ?1, content_clean = ?2, content_hash = ?3, "
                       "word_count = ?4 WHERE site_id = ?5 AND id = ?6",
                       markdown, clean_text, content_hash, word_count, site_id, post_id);
}

DbResult<std::optional<Post>> get_post(DbConnection& db, std::string_view site_id, std::int64_t post_id) {
  return get_post_on(db, site_id, post_id);
}

DbResult<std::optional<Post>> get_post(DbTransaction& tx, std::string_view site_id, std::int64_t post_id) {
  return get_post_on(tx, site_id, post_id);
}

DbResult<void> forget_post_text(DbTransaction& tx, std::string_view site_id, std::int64_t post_id) {
  return execute_write(tx,
                       "UPDATE posts SET content_markdown = NULL, content_clean = NULL, content_hash = NULL, "
                       "word_count = 0 WHERE site_id = ?1 AND id = ?2",
                       site_id, post_id);
}

DbResult<std::optional<PostStanding>> get_post_standing(DbTransaction& tx, std::string_view site_id,
                                                        std::int64_t post_id) {
  return query_row<PostStanding>(tx,
                                 "SELECT is_protected, unpublished, unchecked IS NOT NULL FROM posts WHERE site_id = ?1 "
                                 "AND id = ?2",
                                 [](const Statement& row) -> DbResult<PostStanding> {
                                   RowReader r(row);
                                   PostStanding standing;
                                   standing.is_protected = r.flag(0);
                                   standing.unpublished = r.flag(1);
                                   standing.unchecked = r.flag(2);
                                   return r.finish(standing);
                                 },
                                 site_id, post_id);
}

DbResult<std::vector<PostRef>> list_published_post_refs(DbConnection& db, std::string_view site_id) {
  return query_rows<PostRef>(
      db, "SELECT id, type, title FROM posts WHERE site_id = ?1 AND unpublished = 0 ORDER BY id",
      [](const Statement& row) -> DbResult<PostRef> {
        RowReader r(row);
        PostRef ref;
        ref.id = r.int64(0);
        ref.type = r.text(1);
        ref.title = r.text(2);
        return r.finish(std::move(ref));
      },
      site_id);
}

DbResult<void> mark_post_unpublished(DbTransaction& tx, std::string_view site_id, std::int64_t post_id) {
  return execute_write(tx,
                       "UPDATE posts SET unpublished = 1, unchecked = NULL, content_hash = NULL WHERE site_id = ?1 "
                       "AND id = ?2",
                       site_id, post_id);
}

DbResult<void> set_post_unchecked(DbConnection& db, std::string_view site_id, std::int64_t post_id,
                                  const std::optional<std::string>& answer) {
  return execute_write(db, "UPDATE posts SET unchecked = ?1 WHERE site_id = ?2 AND id = ?3", answer, site_id,
                       post_id);
}

DbResult<void> clear_site_content_hashes(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "UPDATE posts SET content_hash = NULL WHERE site_id = ?1", site_id);
}

}  // namespace orvane
