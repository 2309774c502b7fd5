#pragma once
// Table `sites`: one row per connected WordPress site. Deleting a row removes everything stored
// for the site in the other tables (foreign-key cascade).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/connection.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

struct Site {
  std::string id;
  std::string name;
  std::string base_url;
  std::string username;
  std::string app_password_encrypted;  // a marker only ("[stored]"); the password is a secret
  std::optional<std::string> last_crawl_at;
  std::string created_at;

  bool operator==(const Site&) const = default;
};

// Maps a row of the seven columns in the order of `Site`.
DbResult<Site> row_to_site(const Statement& row);

// Stores a new site; `last_crawl_at` of the record is ignored (a new site is never crawled).
// Fails with the primary-key constraint error when the id exists.
DbResult<void> insert_site(DbConnection& db, const Site& site);
DbResult<void> delete_site_record(DbConnection& db, std::string_view site_id);
// Every site, newest `created_at` first.
DbResult<std::vector<Site>> list_sites(DbConnection& db);
DbResult<void> clear_last_crawl(DbConnection& db, std::string_view site_id);
DbResult<void> set_last_crawl(DbConnection& db, std::string_view site_id, std::string_view time);
// Absent when no site has the id.
DbResult<std::optional<Site>> get_site_by_id(DbConnection& db, std::string_view site_id);

// Whether WordPress saves the markup of the site's account as written (else through its filter of allowed
// post markup), as the last crawl's read of an item it may edit told; none before a crawl told it, or where
// WordPress's answer did not say.
DbResult<std::optional<bool>> get_site_saves_unfiltered_html(DbConnection& db, std::string_view site_id);
DbResult<void> set_site_saves_unfiltered_html(DbConnection& db, std::string_view site_id, std::optional<bool> saves);

}  // namespace orvane
