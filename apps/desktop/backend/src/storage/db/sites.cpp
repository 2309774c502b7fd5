/*
 * Stores and reads the rows of connected sites. Whole records pass through one shared column list
 * and one mapper, while the last crawl time and the unfiltered-HTML flag have small updates of
 * their own. Those updates and the delete match by id, and an unknown id simply matches no row,
 * which SQL does not treat as an error.
 */
#include "storage/db/sites.hpp"

#include "storage/db/table_access.hpp"

namespace orvane {

namespace {
// The order must match the indexes in row_to_site. saves_unfiltered_html is not listed, so a Site
// does not carry it and it is read by its own query.
constexpr const char* kSiteColumns =
    "SELECT id, name, base_url, username, app_password_encrypted, last_crawl_at, created_at FROM sites";
}

DbResult<Site> row_to_site(const Statement& row) {
  RowReader r(row);
  Site site;
  site.id = r.text(0);
  site.name = r.text(1);
  site.base_url = r.text(2);
  site.username = r.text(3);
  site.app_password_encrypted = r.text(4);
  site.last_crawl_at = r.optional_text(5);
  site.created_at = r.text(6);
  return r.finish(std::move(site));
}

DbResult<void> insert_site(DbConnection& db, const Site& site) {
  return execute_write(db,
                       "INSERT INTO sites (id, name, base_url, username, app_password_encrypted, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                       site.id, site.name, site.base_url, site.username, site.app_password_encrypted,
                       site.created_at);
}

DbResult<void> delete_site_record(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "DELETE FROM sites WHERE id = ?1", site_id);
}

DbResult<std::vector<Site>> list_sites(DbConnection& db) {
  // created_at is a string, so newest first holds as long as its format sorts as text in time
  // order.
  return query_rows<Site>(db, std::string(kSiteColumns) + " ORDER BY created_at DESC", row_to_site);
}

DbResult<void> clear_last_crawl(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "UPDATE sites SET last_crawl_at = NULL WHERE id = ?1", site_id);
}

DbResult<void> set_last_crawl(DbConnection& db, std::string_view site_id, std::string_view time) {
  // The time is ?1 and the id ?2, the reverse of the function's parameters; both are string views,
  // so a swap would still compile.
  return execute_write(db, "UPDATE sites SET last_crawl_at = ?1 WHERE id = ?2", time, site_id);
}

DbResult<std::optional<Site>> get_site_by_id(DbConnection& db, std::string_view site_id) {
  return query_row<Site>(db, std::string(kSiteColumns) + " WHERE id = ?1", row_to_site, site_id);
}

DbResult<std::optional<bool>> get_site_saves_unfiltered_html(DbConnection& db, std::string_view site_id) {
  auto row = query_row<std::optional<bool>>(
      db, "SELECT saves_unfiltered_html FROM sites WHERE id = ?1",
      [](const Statement& r) { return r.optional_flag(0); }, site_id);
  if (!row) return tl::unexpected(row.error());
  // Merges two cases into one empty optional: no such site, and a site whose flag is NULL. A
  // stored 0 still comes back as false.
  return *row ? **row : std::optional<bool>();
}

DbResult<void> set_site_saves_unfiltered_html(DbConnection& db, std::string_view site_id, std::optional<bool> saves) {
  return execute_write(db, "UPDATE sites SET saves_unfiltered_html = ?1 WHERE id = ?2", saves, site_id);
}

}  // namespace orvane
