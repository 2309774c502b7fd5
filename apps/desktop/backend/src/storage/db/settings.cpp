/*
 * Reads, upserts and deletes single settings rows by key, each call running one statement of its
 * own.
 */
#include "storage/db/settings.hpp"

#include "storage/db/table_access.hpp"

namespace orvane {

DbResult<std::optional<std::string>> get_setting_value(DbConnection& db, std::string_view key) {
  // The row type is itself optional, which gives two layers: the outer is empty when no row
  // matches, the inner when the value is NULL. The caller gets the same empty optional for both.
  auto row = query_row<std::optional<std::string>>(
      db, "SELECT value FROM settings WHERE key = ?1", [](const Statement& r) { return r.optional_text(0); }, key);
  if (!row) return tl::unexpected(row.error());
  if (!row->has_value()) return std::optional<std::string>();
  return std::move(**row);
}

DbResult<void> set_setting_value(DbConnection& db, std::string_view key, std::string_view value) {
  return execute_write(db,
                       "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                       key, value);
}

DbResult<void> delete_setting_value(DbConnection& db, std::string_view key) {
  return execute_write(db, "DELETE FROM settings WHERE key = ?1", key);
}

}  // namespace orvane
