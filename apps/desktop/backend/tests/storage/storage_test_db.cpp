/*
 * Gives storage tests a throwaway database and ways to look at it beneath the table operations.
 * The constructor makes a unique directory and opens the database inside it; the destructor drops
 * the connection and then deletes the directory. The raw helpers take the connection's lock for
 * each call, so they can be mixed freely with table operations. The builders return fixed rows
 * derived from their arguments, which lets a test rebuild an expected row instead of storing it.
 */
#include "storage/storage_test_db.hpp"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace orvane::testing {

namespace {
std::filesystem::path make_temp_dir() {
  const char* sandbox = std::getenv("ORVANE_TEST_SANDBOX");
  std::filesystem::path base = sandbox && *sandbox ? std::filesystem::path(sandbox) : std::filesystem::temp_directory_path();
  // mkdtemp replaces the six X characters inside this buffer, so the string returned below names
  // the directory actually created.
  std::string pattern = (base / "storage-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}
}  // namespace

TempDatabase::TempDatabase() : dir_(make_temp_dir()) {
  auto opened = open_database(dir_ / "orvane.db");
  if (!opened) throw std::runtime_error("open_database failed: " + opened.error().description());
  db_ = *opened;
}

TempDatabase::~TempDatabase() {
  // Releases this reference before the files go. The error_code overload keeps a failed removal
  // from throwing out of the destructor.
  db_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempDatabase::raw(const std::string& sql) {
  auto guard = db_->lock();
  ASSERT_TRUE(guard.has_value());
  char* err = nullptr;
  int rc = sqlite3_exec(guard->handle(), sql.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases it; err stays null when the SQL succeeds.
  std::string message = err ? err : "";
  sqlite3_free(err);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

std::optional<std::string> TempDatabase::raw_text(const std::string& sql) {
  auto guard = db_->lock();
  if (!guard) throw std::runtime_error("lock failed");
  auto stmt = Statement::prepare(*guard, sql);
  if (!stmt) throw std::runtime_error(sql + ": " + stmt.error().message);
  auto has = stmt->step();
  // A failed step and an empty result both come back as nullopt, as does a NULL column, so callers
  // cannot tell them apart.
  if (!has || !*has) return std::nullopt;
  if (stmt->is_null(0)) return std::nullopt;
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
  return std::string(p ? p : "");
}

std::string TempDatabase::query_plans(const std::function<void()>& operation) {
  std::vector<std::string> statements;
  auto record = [](unsigned, void* context, void* statement, void*) {
    static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  };
  {
    // The guard lives only in this block, so the lock is free again when operation() runs.
    auto guard = db_->lock();
    if (!guard) throw std::runtime_error("lock failed");
    sqlite3_trace_v2(guard->handle(), SQLITE_TRACE_STMT, record, &statements);
  }
  operation();
  {
    auto guard = db_->lock();
    if (!guard) throw std::runtime_error("lock failed");
    // Tracing must end before the loop below: otherwise each EXPLAIN would be appended to the
    // vector being iterated, and the hook would keep a pointer to a local.
    sqlite3_trace_v2(guard->handle(), 0, nullptr, nullptr);
  }
  std::string plans;
  for (const auto& sql : statements) {
    auto guard = db_->lock();
    if (!guard) throw std::runtime_error("lock failed");
    auto stmt = Statement::prepare(*guard, "EXPLAIN QUERY PLAN " + sql);
    if (!stmt) throw std::runtime_error(sql + ": " + stmt.error().message);
    for (auto has = stmt->step(); has && *has; has = stmt->step()) {
      auto detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 3));
      plans += std::string(detail ? detail : "") + "\n";
    }
  }
  return plans;
}

std::int64_t TempDatabase::raw_int(const std::string& sql) {
  auto guard = db_->lock();
  if (!guard) throw std::runtime_error("lock failed");
  auto stmt = Statement::prepare(*guard, sql);
  if (!stmt) throw std::runtime_error(sql + ": " + stmt.error().message);
  auto has = stmt->step();
  // A missing row throws here, unlike in raw_text; a NULL column reads as 0.
  if (!has || !*has) throw std::runtime_error(sql + ": no row");
  return sqlite3_column_int64(stmt->raw(), 0);
}

Site make_site(const std::string& id, const std::string& created_at) {
  return Site{id, "Site " + id, "https://" + id + ".example", "admin", "[stored]", std::nullopt, created_at};
}

Post make_post(const std::string& site_id, std::int64_t id) {
  Post p;
  p.id = id;
  p.site_id = site_id;
  p.type = "post";
  p.title = "Post " + std::to_string(id);
  p.permalink = "https://example.test/" + std::to_string(id);
  p.content_raw = "<p>text</p>";
  p.content_clean = "text";
  p.word_count = 100;
  p.wp_modified_gmt = "2024-01-01T00:00:00";
  p.last_synced_at = "2024-01-02T00:00:00+00:00";
  return p;
}

Chunk make_chunk(const std::string& site_id, std::int64_t post_id, std::int32_t index) {
  Chunk c;
  // Site "s1", post 7, index 0 gives "s1_7_0", so ids stay distinct per position.
  c.id = site_id + "_" + std::to_string(post_id) + "_" + std::to_string(index);
  c.site_id = site_id;
  c.post_id = post_id;
  c.chunk_index = index;
  c.heading = "Heading";
  c.content = "chunk text " + std::to_string(index);
  c.content_hash = std::string(64, 'a');
  c.word_count = 3;
  c.token_count = 4;
  c.created_at = "2024-01-03T00:00:00+00:00";
  return c;
}

void add_site(DbConnection& db, const std::string& id, const std::string& created_at) {
  auto r = insert_site(db, make_site(id, created_at));
  ASSERT_TRUE(r.has_value()) << r.error().message;
}

}  // namespace orvane::testing
