#include "storage/db/existing_links.hpp"

#include <algorithm>

#include "storage/db/table_access.hpp"

namespace orvane {

namespace {

template <class Db>
DbResult<void> upsert_existing_link_on(Db& db, const ExistingLink& link) {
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

template <class Db>
DbResult<void> delete_post_links_on(Db& db, std::string_view site_id, std::int64_t source_post_id) {
  return execute_write(db, "DELETE FROM existing_links WHERE site_id = ?1 AND source_post_id = ?2", site_id,
                       source_post_id);
}

}  // namespace

DbResult<void> upsert_existing_link(DbConnection& db, const ExistingLink& link) {
  return upsert_existing_link_on(db, link);
}

DbResult<void> upsert_existing_link(DbTransaction& tx, const ExistingLink& link) {
  return upsert_existing_link_on(tx, link);
}

DbResult<std::vector<LinkTarget>> list_site_link_targets(DbConnection& db, std::string_view site_id) {
  // Through the target index, only the links with a known target are read; a DISTINCT in the statement
  // would sort every pair in a temporary B-tree, which the sort below does in memory instead.
  auto links = query_rows<LinkTarget>(
      db, "SELECT source_post_id, target_post_id FROM existing_links WHERE site_id = ?1 AND target_post_id IS NOT NULL",
      [](const Statement& row) -> DbResult<LinkTarget> {
        RowReader r(row);
        LinkTarget link;
        link.source_post_id = r.int64(0);
        link.target_post_id = r.int64(1);
        return r.finish(link);
      },
      site_id);
  if (!links) return links;
  std::sort(links->begin(), links->end());
  links->erase(std::unique(links->begin(), links->end()), links->end());
  return links;
}

DbResult<void> delete_post_links(DbConnection& db, std::string_view site_id, std::int64_t source_post_id) {
  return delete_post_links_on(db, site_id, source_post_id);
}

DbResult<void> delete_post_links(DbTransaction& tx, std::string_view site_id, std::int64_t source_post_id) {
  return delete_post_links_on(tx, site_id, source_post_id);
}

DbResult<std::vector<UnresolvedLink>> list_unresolved_links(DbTransaction& tx, std::string_view site_id,
                                                            std::int64_t source_post_id) {
  return query_rows<UnresolvedLink>(
      tx,
      "SELECT l.id, l.target_url, p.permalink FROM existing_links l JOIN posts p ON p.site_id = l.site_id AND "
      "p.id = l.source_post_id WHERE l.site_id = ?1 AND l.source_post_id = ?2 AND l.is_internal = 1 AND "
      "l.target_post_id IS NULL",
      [](const Statement& row) {
        RowReader r(row);
        UnresolvedLink link;
        link.id = r.text(0);
        link.target_url = r.text(1);
        link.source_permalink = r.text(2);
        return r.finish(std::move(link));
      },
      site_id, source_post_id);
}

DbResult<void> set_link_target(DbTransaction& tx, std::string_view link_id, std::int64_t target_post_id) {
  return execute_write(tx, "UPDATE existing_links SET target_post_id = ?1 WHERE id = ?2", target_post_id, link_id);
}

DbResult<void> delete_site_links(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "DELETE FROM existing_links WHERE site_id = ?1", site_id);
}

}  // namespace orvane
