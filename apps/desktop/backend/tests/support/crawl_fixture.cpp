/*
 * Stores a site the application can log in to, then lets a test inspect the outcome through the
 * log buffer or through SQL. The SQL helpers open the database file on a separate read-only
 * connection for each query, so they see committed data and cannot change it. SetUp empties the
 * log buffer first, which is what ties logged() to the current test.
 */
#include "support/crawl_fixture.hpp"
#include "base/identity.hpp"

#include <sqlite3.h>

#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace orvane::testing {

void SiteFixture::SetUp() { log_buffer()->clear(); }

std::string SiteFixture::add_fake_site(const std::string& password) { return add_site_at(wp.base_url(), password); }

std::string SiteFixture::add_site_at(const std::string& base_url, const std::string& password) {
  Site site;
  site.id = new_uuid_v4();
  site.name = "Fake site";
  site.base_url = base_url;
  site.username = "admin";
  // Just a marker: the password itself goes through set_secret below, under an entry derived from
  // the site id.
  site.app_password_encrypted = "[stored]";
  site.created_at = utc_now_rfc3339();
  EXPECT_TRUE(insert_site(*app.state->db, site));
  auto stored = set_secret(*app.state->db, kAppIdentifier, wp_password_entry(site.id), password);
  EXPECT_TRUE(stored) << stored.error();
  return site.id;
}

std::vector<std::string> SiteFixture::logged(const std::string& level) const {
  std::vector<std::string> out;
  for (const auto& e : log_buffer()->all())
    if (e.level == level) out.push_back(e.message);
  return out;
}

namespace {
sqlite3* open_probe(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Waits up to five seconds for a lock held by the application instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  return db;
}
}  // namespace

std::int64_t SiteFixture::count(const std::string& sql) {
  sqlite3* db = open_probe(app.db_path());
  sqlite3_stmt* st = nullptr;
  // Stays -1 when the query fails or yields no row, so neither passes for a real count of 0.
  std::int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

std::optional<std::string> SiteFixture::text(const std::string& sql) {
  sqlite3* db = open_probe(app.db_path());
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> out;
  // Failing SQL, no row and a NULL column all give nothing; an empty string is still a value. The
  // text is copied here because SQLite's pointer dies with the statement.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_type(st, 0) != SQLITE_NULL)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace orvane::testing
