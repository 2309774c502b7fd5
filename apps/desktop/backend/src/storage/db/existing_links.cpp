#include "storage/db/existing_links.hpp"

#include "storage/db/table_access.hpp"

namespace orvane {

DbResult<void> upsert_existing_link(DbConnection& db, const ExistingLink& link) {
  return execute_write(db,
                       "INSERT INTO existing_links (id, site_id, source_post_id, target_post_id, target_url, "
                       "anchor_text, is_internal, created_at)\n"
                       "               VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
                       "               ON CONFLICT(site_id, source_post_id, target_url, anchor_text) DO UPDATE SET\n"
                       "                   target_post_id = excluded.target_post_id,\n"
                       "                   is_internal = excluded.is_internal",
                       link.id, link.site_id, link.source_post_id, link.target_post_id, link.target_url,
                       link.anchor_text, link.is_internal, link.created_at);
}

DbResult<std::vector<std::int64_t>> list_link_targets(DbConnection& db, std::string_view site_id,
                                                      std::int64_t source_post_id) {
  return query_rows<std::int64_t>(
      db,
      "SELECT DISTINCT target_post_id FROM existing_links WHERE site_id = ?1 AND source_post_id = ?2 "
      "AND target_post_id IS NOT NULL",
      [](const Statement& row) { return row.int64(0); }, site_id, source_post_id);
}

DbResult<void> delete_post_links(DbConnection& db, std::string_view site_id, std::int64_t source_post_id) {
  return execute_write(db, "DELETE FROM existing_links WHERE site_id = ?1 AND source_post_id = ?2", site_id,
                       source_post_id);
}

DbResult<void> delete_site_links(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "DELETE FROM existing_links WHERE site_id = ?1", site_id);
}

}  // namespace orvane
