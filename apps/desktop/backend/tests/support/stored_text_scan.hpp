#pragma once
// Where a text is stored: every column of every table of a database, whatever its declared type.
#include <string>
#include <vector>

#include "storage/db/connection.hpp"

namespace orvane::testing {

// "table.column" of each column holding `needle` (compared without regard to ASCII case) in any row, in
// table and column order; "error: ..." when the database cannot be read.
std::vector<std::string> columns_holding(DbConnection& db, const std::string& needle);

}  // namespace orvane::testing
