/*
 * Wraps one SQLite prepared statement from compilation to finalization. Parameters are bound
 * first, step then moves to a row, and the column readers check the storage class of that row's
 * values before converting them. The first failed bind is kept in bind_error_, later binds do
 * nothing, and step returns the error without running the SQL, so chained binds need no checks.
 * Error details and change counts are read from the connection handle, which is why the connection
 * must stay locked while a statement is in use.
 */
#include "storage/db/statement.hpp"

#include <fmt/format.h>

namespace orvane {

namespace {
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}
}  // namespace

DbResult<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return tl::unexpected(DbError::from_handle(db));
  }
  // SQLite reports success with a null statement when the text holds only whitespace or comments.
  // The handle has no error to read then, so one is built here.
  if (!stmt) {
    DbError e;
    e.code = SQLITE_MISUSE;
    e.extended_code = SQLITE_MISUSE;
    e.message = "empty SQL statement";
    return tl::unexpected(std::move(e));
  }
  return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), bind_error_(std::move(other.bind_error_)) {
  // Leaves the moved-from object without a statement, so that only one destructor finalizes it.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::bind_text(int index, std::string_view v) {
  if (bind_error_) return;
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may end before step
  // runs.
  if (sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    bind_error_ = DbError::from_handle(db_);
}

void Statement::bind_int64(int index, std::int64_t v) {
  if (bind_error_) return;
  if (sqlite3_bind_int64(stmt_, index, v) != SQLITE_OK) bind_error_ = DbError::from_handle(db_);
}

void Statement::bind_double(int index, double v) {
  if (bind_error_) return;
  if (sqlite3_bind_double(stmt_, index, v) != SQLITE_OK) bind_error_ = DbError::from_handle(db_);
}

void Statement::bind_null(int index) {
  if (bind_error_) return;
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) bind_error_ = DbError::from_handle(db_);
}

void Statement::bind_blob(int index, const void* data, std::size_t size) {
  if (bind_error_) return;
  // A null pointer would bind SQL NULL. The address of this byte with size 0 stores a zero-length
  // blob instead, which keeps empty and absent apart.
  static const char kEmpty = 0;
  if (sqlite3_bind_blob64(stmt_, index, size ? data : &kEmpty, size, SQLITE_TRANSIENT) != SQLITE_OK)
    bind_error_ = DbError::from_handle(db_);
}

DbResult<bool> Statement::step() {
  if (bind_error_) return tl::unexpected(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(DbError::from_handle(db_));
}

// sqlite3_reset keeps the bound values, so they are cleared separately; otherwise a parameter
// skipped in the next use would repeat its old value. The remembered bind error must go too, or
// every later step would return it.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

DbResult<std::int64_t> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return tl::unexpected(r.error());
    if (!*r) break;
  }
  // The count belongs to the connection's latest INSERT, UPDATE or DELETE. After another kind of
  // statement it still holds the earlier number.
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

DbError Statement::mismatch(int col, const char* wanted) const {
  DbError e;
  e.code = SQLITE_MISMATCH;
  e.extended_code = SQLITE_MISMATCH;
  const char* name = sqlite3_column_name(stmt_, col);
  e.message = fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                          storage_class_name(sqlite3_column_type(stmt_, col)), col, name ? name : "", wanted);
  return e;
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

DbResult<std::string> Statement::text(int col) const {
  // The class is checked first because sqlite3_column_text would convert silently, turning the
  // integer 5 into "5".
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return tl::unexpected(mismatch(col, "Text"));
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Taking the length from SQLite keeps text with embedded NUL characters whole.
  int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

// Like the other optional readers, it makes only NULL absent; a value of the wrong class is still
// an error.
DbResult<std::optional<std::string>> Statement::optional_text(int col) const {
  if (is_null(col)) return std::optional<std::string>();
  auto v = text(col);
  if (!v) return tl::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

DbResult<std::int64_t> Statement::int64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return tl::unexpected(mismatch(col, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

DbResult<std::optional<std::int64_t>> Statement::optional_int64(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>();
  auto v = int64(col);
  if (!v) return tl::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

DbResult<std::int32_t> Statement::int32(int col) const {
  auto v = int64(col);
  if (!v) return tl::unexpected(v.error());
  // Without this check the cast would change the number: 2147483648, one above the maximum, would
  // become negative.
  if (*v < INT32_MIN || *v > INT32_MAX) {
    DbError e;
    e.code = SQLITE_MISMATCH;
    e.extended_code = SQLITE_MISMATCH;
    e.message = fmt::format("Integer {} out of range at index {}", *v, col);
    return tl::unexpected(std::move(e));
  }
  return static_cast<std::int32_t>(*v);
}

DbResult<std::optional<std::int32_t>> Statement::optional_int32(int col) const {
  if (is_null(col)) return std::optional<std::int32_t>();
  auto v = int32(col);
  if (!v) return tl::unexpected(v.error());
  return std::optional<std::int32_t>(*v);
}

DbResult<double> Statement::real(int col) const {
  int t = sqlite3_column_type(stmt_, col);
  if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  // A whole number may be stored as INTEGER, so 3 is accepted and read as 3.0.
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  return tl::unexpected(mismatch(col, "Real"));
}

DbResult<std::optional<double>> Statement::optional_real(int col) const {
  if (is_null(col)) return std::optional<double>();
  auto v = real(col);
  if (!v) return tl::unexpected(v.error());
  return std::optional<double>(*v);
}

DbResult<bool> Statement::flag(int col) const {
  auto v = int64(col);
  if (!v) return tl::unexpected(v.error());
  return *v != 0;
}

DbResult<std::optional<bool>> Statement::optional_flag(int col) const {
  if (is_null(col)) return std::optional<bool>();
  auto v = flag(col);
  if (!v) return tl::unexpected(v.error());
  return std::optional<bool>(*v);
}

DbResult<std::vector<std::uint8_t>> Statement::blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return tl::unexpected(mismatch(col, "Blob"));
  auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite returns a null pointer for a zero-length blob, so this is an empty result and not a
  // failure.
  if (!p || n <= 0) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(p, p + n);
}

}  // namespace orvane
