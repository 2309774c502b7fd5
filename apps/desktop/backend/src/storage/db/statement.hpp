#pragma once
// A prepared statement over a locked connection, finalized when it goes out of scope,
// plus one-call helpers for table operations.
//
//   // one write; the number of rows changed is returned (callers may ignore it)
//   auto r = execute(db, "UPDATE jobs SET status = ?1 WHERE id = ?2", status, id);
//   // one optional row
//   auto job = query_row<JobRecord>(db, "SELECT ... WHERE id = ?1", row_to_job, id);
//   // every row
//   auto all = query_rows<JobRecord>(db, "SELECT ... ORDER BY started_at", row_to_job);
//
// A mapper has the shape `DbResult<T> map(const Statement& row)` and reads columns by index:
//   DbResult<JobRecord> row_to_job(const Statement& row) {
//     auto id = row.text(0); if (!id) return tl::unexpected(id.error()); ...
//   }
// Parameters are bound to ?1, ?2, ... in argument order. Accepted kinds: std::string,
// std::string_view, const char*, integral types, double, bool (0/1), std::nullptr_t (NULL),
// Blob (bytes), and std::optional of any of them (absent = NULL).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/db/connection.hpp"

namespace orvane {

// Bytes bound as a BLOB; the data must outlive the statement's step.
struct Blob {
  const void* data;
  std::size_t size;
};

class Statement {
 public:
  static DbResult<Statement> prepare(sqlite3* db, std::string_view sql);
  static DbResult<Statement> prepare(const DbConnection::Guard& guard, std::string_view sql) {
    return prepare(guard.handle(), sql);
  }
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds ?index (from 1). A failed bind is remembered and reported by the next step().
  template <class T>
  Statement& bind(int index, const T& value);
  template <class... A>
  Statement& bind_all(const A&... values) {
    int i = 0;
    (bind(++i, values), ...);
    return *this;
  }

  // True when a row is ready, false when the statement is done.
  DbResult<bool> step();
  // Back to before the first step, with every parameter unbound (NULL), for the next use.
  void reset();
  // Steps to the end, ignoring rows; returns sqlite3_changes of the connection.
  DbResult<std::int64_t> run();

  // Columns of the current row. A value of the wrong storage class (or NULL for a required
  // value, or an integer out of range) is an error: SQLITE_MISMATCH with a descriptive message.
  DbResult<std::string> text(int col) const;
  DbResult<std::optional<std::string>> optional_text(int col) const;
  DbResult<std::int64_t> int64(int col) const;
  DbResult<std::optional<std::int64_t>> optional_int64(int col) const;
  DbResult<std::int32_t> int32(int col) const;
  DbResult<std::optional<std::int32_t>> optional_int32(int col) const;
  // REAL, or INTEGER converted.
  DbResult<double> real(int col) const;
  DbResult<std::optional<double>> optional_real(int col) const;
  // INTEGER; true for anything but 0.
  DbResult<bool> flag(int col) const;
  DbResult<std::optional<bool>> optional_flag(int col) const;
  DbResult<std::vector<std::uint8_t>> blob(int col) const;
  bool is_null(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void bind_text(int index, std::string_view v);
  void bind_int64(int index, std::int64_t v);
  void bind_double(int index, double v);
  void bind_null(int index);
  void bind_blob(int index, const void* data, std::size_t size);
  DbError mismatch(int col, const char* wanted) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::optional<DbError> bind_error_;
};

template <class T>
Statement& Statement::bind(int index, const T& value) {
  using U = std::decay_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    bind_null(index);
  } else if constexpr (std::is_same_v<U, bool>) {
    bind_int64(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<U>) {
    bind_int64(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<U, Blob>) {
    bind_blob(index, value.data, value.size);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    bind_text(index, std::string_view(value));
  } else {
    // std::optional<X>
    if (value.has_value()) {
      bind(index, *value);
    } else {
      bind_null(index);
    }
  }
  return *this;
}

namespace detail {

template <class... P>
DbResult<std::int64_t> execute_on(sqlite3* db, std::string_view sql, const P&... params) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind_all(params...);
  return stmt->run();
}

template <class T, class Map, class... P>
DbResult<std::optional<T>> query_row_on(sqlite3* db, std::string_view sql, Map&& map, const P&... params) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind_all(params...);
  auto has = stmt->step();
  if (!has) return tl::unexpected(has.error());
  if (!*has) return std::optional<T>();
  DbResult<T> value = map(static_cast<const Statement&>(*stmt));
  if (!value) return tl::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

template <class T, class Map, class... P>
DbResult<std::vector<T>> query_rows_on(sqlite3* db, std::string_view sql, Map&& map, const P&... params) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind_all(params...);
  std::vector<T> rows;
  for (;;) {
    auto has = stmt->step();
    if (!has) return tl::unexpected(has.error());
    if (!*has) break;
    DbResult<T> value = map(static_cast<const Statement&>(*stmt));
    if (!value) return tl::unexpected(value.error());
    rows.push_back(std::move(*value));
  }
  return rows;
}

}  // namespace detail

// Locks, prepares, binds, runs to the end; the number of rows changed.
template <class... P>
DbResult<std::int64_t> execute(DbConnection& db, std::string_view sql, const P&... params) {
  auto guard = lock_connection(db);
  if (!guard) return tl::unexpected(guard.error());
  return detail::execute_on(guard->handle(), sql, params...);
}

// Locks, prepares, binds; maps the first row, absent when there is none.
template <class T, class Map, class... P>
DbResult<std::optional<T>> query_row(DbConnection& db, std::string_view sql, Map&& map, const P&... params) {
  auto guard = lock_connection(db);
  if (!guard) return tl::unexpected(guard.error());
  return detail::query_row_on<T>(guard->handle(), sql, std::forward<Map>(map), params...);
}

// Locks, prepares, binds; maps every row in order. One failing row fails the whole call.
template <class T, class Map, class... P>
DbResult<std::vector<T>> query_rows(DbConnection& db, std::string_view sql, Map&& map, const P&... params) {
  auto guard = lock_connection(db);
  if (!guard) return tl::unexpected(guard.error());
  return detail::query_rows_on<T>(guard->handle(), sql, std::forward<Map>(map), params...);
}

// The same three inside a transaction (run_in_transaction), on the connection it already holds and
// with the transaction's prepared statement of `sql`.
template <class... P>
DbResult<std::int64_t> execute(DbTransaction& tx, std::string_view sql, const P&... params) {
  auto stmt = tx.statement(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  (*stmt)->bind_all(params...);
  return (*stmt)->run();
}

template <class T, class Map, class... P>
DbResult<std::optional<T>> query_row(DbTransaction& tx, std::string_view sql, Map&& map, const P&... params) {
  auto stmt = tx.statement(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  (*stmt)->bind_all(params...);
  auto has = (*stmt)->step();
  if (!has) return tl::unexpected(has.error());
  if (!*has) return std::optional<T>();
  DbResult<T> value = map(static_cast<const Statement&>(**stmt));
  if (!value) return tl::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

template <class T, class Map, class... P>
DbResult<std::vector<T>> query_rows(DbTransaction& tx, std::string_view sql, Map&& map, const P&... params) {
  auto stmt = tx.statement(sql);
  if (!stmt) return tl::unexpected(stmt.error());
  (*stmt)->bind_all(params...);
  std::vector<T> rows;
  for (;;) {
    auto has = (*stmt)->step();
    if (!has) return tl::unexpected(has.error());
    if (!*has) break;
    DbResult<T> value = map(static_cast<const Statement&>(**stmt));
    if (!value) return tl::unexpected(value.error());
    rows.push_back(std::move(*value));
  }
  return rows;
}

}  // namespace orvane
