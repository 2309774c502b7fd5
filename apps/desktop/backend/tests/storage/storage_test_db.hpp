#pragma once
// A migrated database in a fresh temporary directory, with small builders for rows and raw probes
// for what the table operations do not read back (stored bytes, planted malformed rows).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "storage/db/chunks.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/db/statement.hpp"

namespace orvane::testing {

class TempDatabase {
 public:
  TempDatabase();
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  DbConnection& db() { return *db_; }
  const std::shared_ptr<DbConnection>& shared() const { return db_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Runs SQL outside the table operations (to plant rows or break them on purpose).
  void raw(const std::string& sql);
  // Column 0 of the first row, as text (NULL: absent).
  std::optional<std::string> raw_text(const std::string& sql);
  std::int64_t raw_int(const std::string& sql);
  // What SQLite plans for each statement that `operation` runs on the connection (EXPLAIN QUERY PLAN's
  // details, one line each), so a test can pin the index a table operation's query uses.
  std::string query_plans(const std::function<void()>& operation);

 private:
  std::filesystem::path dir_;
  std::shared_ptr<DbConnection> db_;
};

Site make_site(const std::string& id, const std::string& created_at = "2024-01-01T00:00:00+00:00");
Post make_post(const std::string& site_id, std::int64_t id);
Chunk make_chunk(const std::string& site_id, std::int64_t post_id, std::int32_t index);

// Stores a site through insert_site, failing the test when it cannot.
void add_site(DbConnection& db, const std::string& id, const std::string& created_at = "2024-01-01T00:00:00+00:00");

// gtest helpers for DbResult values.
#define ASSERT_DB_OK(expr)                                                      \
  do {                                                                          \
    auto&& db_result_ = (expr);                                                 \
    ASSERT_TRUE(db_result_.has_value()) << #expr << ": " << db_result_.error().message; \
  } while (0)

}  // namespace orvane::testing
