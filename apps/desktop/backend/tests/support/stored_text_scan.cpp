#include "support/stored_text_scan.hpp"

#include "storage/db/statement.hpp"

namespace orvane::testing {

namespace {

// Identifiers cannot be bound as parameters, so they are put into the SQL quoted, with inner
// quotes doubled.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

template <class T>
std::string failure(const DbResult<T>& result) {
  return "error: " + result.error().message;
}

}  // namespace

std::vector<std::string> columns_holding(DbConnection& db, const std::string& needle) {
  auto text_of = [](const Statement& row) { return row.text(0); };
  auto tables =
      query_rows<std::string>(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", text_of);
  if (!tables) return {failure(tables)};
  std::vector<std::string> found;
  for (const auto& table : *tables) {
    auto columns = query_rows<std::string>(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", text_of, table);
    if (!columns) return {failure(columns)};
    for (const auto& column : *columns) {
      // The cast lets instr search numbers as text; a NULL stays NULL and is not counted.
      auto rows = query_row<std::int64_t>(
          db,
          "SELECT COUNT(*) FROM " + quoted(table) + " WHERE instr(lower(CAST(" + quoted(column) +
              " AS TEXT)), lower(?1)) > 0",
          [](const Statement& row) { return row.int64(0); }, needle);
      if (!rows) return {failure(rows)};
      if (rows->value_or(0) > 0) found.push_back(table + "." + column);
    }
  }
  return found;
}

}  // namespace orvane::testing
