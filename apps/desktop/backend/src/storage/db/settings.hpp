#pragma once
// Table `settings`: key-value run-time configuration.
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/connection.hpp"

namespace orvane {

// Absent when no row matches or its value is NULL.
DbResult<std::optional<std::string>> get_setting_value(DbConnection& db, std::string_view key);
// Insert or replace.
DbResult<void> set_setting_value(DbConnection& db, std::string_view key, std::string_view value);
// Deleting a missing key succeeds.
DbResult<void> delete_setting_value(DbConnection& db, std::string_view key);

}  // namespace orvane
