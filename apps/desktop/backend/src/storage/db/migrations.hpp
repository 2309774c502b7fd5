#pragma once
// The schema-migration runner: ordered, named migrations with their own history table.
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <tl/expected.hpp>

namespace orvane {

struct Migration {
  std::int32_t version;  // from the name: V{version}__{rest}
  std::string name;      // the whole name, e.g. "V1__initial_schema"
  std::string sql;       // executed as one batch of statements
  // Hex SHA-256 of version, name and script; compared with the history on every start.
  std::string checksum() const;
};

// The runner's history table.
inline constexpr const char* kMigrationHistoryTable = "orvane_schema_history";

class MigrationRunner {
 public:
  // Sorted by version.
  explicit MigrationRunner(std::vector<Migration> migrations);
  const std::vector<Migration>& migrations() const { return migrations_; }

  // Creates the history table when missing; refuses when the history does not match the
  // embedded migrations (an applied version missing, a changed name or script, or an unapplied
  // migration older than an applied one); applies each unapplied migration in ascending order,
  // each in its own transaction together with its history row. Error: the cause as text.
  // Returns the versions applied by this call.
  tl::expected<std::vector<std::int32_t>, std::string> run(sqlite3* db) const;

 private:
  std::vector<Migration> migrations_;
};

// The seven migrations of the application's schema, V1 to V8 (there is no V4).
MigrationRunner embedded_migrations();

}  // namespace orvane
