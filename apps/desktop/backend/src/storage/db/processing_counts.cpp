/*
 * Runs five COUNT queries for one site on a single held connection and gathers the results in one
 * struct. The first query that fails ends the call with its error, so a caller never receives
 * partly filled counts.
 */
#include "storage/db/processing_counts.hpp"

#include <array>
#include <string>
#include <utility>

#include "storage/db/posts.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

namespace {
// Takes the guard instead of the connection because query_row would lock anew for each call, and
// writes could then fall between two counts.
DbResult<std::int32_t> count_under_lock(const DbConnection::Guard& guard, const char* sql, std::string_view site_id) {
  auto stmt = Statement::prepare(guard, sql);
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind(1, site_id);
  auto has = stmt->step();
  if (!has) return tl::unexpected(has.error());
  if (!*has) return 0;
  auto count = stmt->int64(0);
  if (!count) return tl::unexpected(count.error());
  return static_cast<std::int32_t>(*count);
}
}  // namespace

DbResult<ProcessingCounts> get_processing_counts(DbConnection& db, std::string_view site_id) {
  auto guard = lock_connection(db);
  if (!guard) return tl::unexpected(guard.error());
  ProcessingCounts counts;
  // The two narrower queries append their own AND to this text, so nothing such as ORDER BY may
  // follow its WHERE clause.
  const std::string posts = "SELECT COUNT(*) FROM posts WHERE site_id = ?1 AND " + std::string(kTakesPartSql);
  const std::array<std::pair<std::string, std::int32_t*>, 5> statements = {{
      {posts, &counts.total_posts},
      {posts + " AND content_markdown IS NOT NULL", &counts.posts_with_markdown},
      {posts + " AND content_clean IS NOT NULL", &counts.posts_with_clean},
      {"SELECT COUNT(*) FROM chunks WHERE site_id = ?1", &counts.total_chunks},
      {"SELECT COUNT(*) FROM chunks WHERE site_id = ?1 AND embedded_at IS NOT NULL", &counts.embedded_chunks},
  }};
  for (const auto& [sql, field] : statements) {
    auto count = count_under_lock(*guard, sql.c_str(), site_id);
    if (!count) return tl::unexpected(count.error());
    *field = *count;
  }
  return counts;
}

}  // namespace orvane
