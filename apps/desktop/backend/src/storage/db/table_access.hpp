#pragma once
// Small helpers shared by the table modules: a write that reports only success or the SQLite
// error, and a row reader that maps columns by index and keeps the first conversion error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db/statement.hpp"

namespace orvane {

// One statement run to its end; the number of changed rows is dropped on purpose. `Db` is the
// DbConnection (locked for the statement) or a DbTransaction.
template <class Db, class... P>
DbResult<void> execute_write(Db& db, std::string_view sql, const P&... params) {
  auto changed = execute(db, sql, params...);
  if (!changed) return tl::unexpected(changed.error());
  return {};
}

// One statement under a lock the caller already holds (inside a transaction it runs by hand).
template <class... P>
DbResult<void> run_locked(const DbConnection::Guard& guard, std::string_view sql, const P&... params) {
  auto stmt = Statement::prepare(guard, sql);
  if (!stmt) return tl::unexpected(stmt.error());
  stmt->bind_all(params...);
  auto done = stmt->run();
  if (!done) return tl::unexpected(done.error());
  return {};
}

// How far a run of writes in order got: the writes done, and the failure of the next one.
struct WritesOutcome {
  std::size_t written = 0;
  std::optional<DbError> failure;
};

// Writes 0..count-1 in order, with one commit for all of them instead of a disk flush per row. The
// effect is that of writing them one by one up to the first failure: the writes before a failed one
// are committed, the rest are not tried. `write(db, i)` takes a DbConnection or a DbTransaction. When
// the transaction itself breaks (SQLite ends it after an I/O or disk-full error, or the commit fails),
// nothing of it stays and the writes run again one at a time, each committed on its own.
template <class Write>
WritesOutcome write_each_in_order(DbConnection& db, std::size_t count, const Write& write) {
  WritesOutcome outcome;
  if (count == 0) return outcome;
  bool began = false;
  auto ran = run_in_transaction(db, [&](DbTransaction& tx) -> DbResult<void> {
    began = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (auto done = write(tx, i); !done) {
        // A failed statement leaves the transaction open with the earlier writes: keep them.
        if (!sqlite3_get_autocommit(tx.handle())) {
          outcome.failure = std::move(done.error());
          return {};
        }
        return tl::unexpected(std::move(done.error()));
      }
      ++outcome.written;
    }
    return {};
  });
  if (ran) return outcome;
  if (!began) return WritesOutcome{0, std::move(ran.error())};
  outcome = WritesOutcome{};
  for (std::size_t i = 0; i < count; ++i) {
    if (auto done = write(db, i); !done) {
      outcome.failure = std::move(done.error());
      break;
    }
    ++outcome.written;
  }
  return outcome;
}

// One COUNT(*) statement: column 0 of its single row as a 64-bit integer.
template <class Db, class... P>
DbResult<std::int64_t> query_count(Db& db, std::string_view sql, const P&... params) {
  auto count = query_row<std::int64_t>(
      db, sql, [](const Statement& row) { return row.int64(0); }, params...);
  if (!count) return tl::unexpected(count.error());
  return count->value_or(0);
}

// Reads the columns of one row in the order the mapper asks for them. After the first column
// that does not convert, nothing more is read and `finish` returns that error.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  std::string text(int col) { return read([&] { return row_.text(col); }); }
  std::optional<std::string> optional_text(int col) { return read([&] { return row_.optional_text(col); }); }
  std::int64_t int64(int col) { return read([&] { return row_.int64(col); }); }
  std::optional<std::int64_t> optional_int64(int col) { return read([&] { return row_.optional_int64(col); }); }
  std::int32_t int32(int col) { return read([&] { return row_.int32(col); }); }
  std::optional<std::int32_t> optional_int32(int col) { return read([&] { return row_.optional_int32(col); }); }
  std::optional<double> optional_real(int col) { return read([&] { return row_.optional_real(col); }); }
  // Any integer; true when not 0.
  bool flag(int col) { return read([&] { return row_.flag(col); }); }
  // A signed 32-bit integer; true when not 0.
  bool flag32(int col) { return int32(col) != 0; }
  std::vector<std::uint8_t> blob(int col) { return read([&] { return row_.blob(col); }); }

  template <class T>
  DbResult<T> finish(T value) {
    if (error_) return tl::unexpected(std::move(*error_));
    return value;
  }

 private:
  template <class Get>
  auto read(Get get) -> typename decltype(get())::value_type {
    using T = typename decltype(get())::value_type;
    if (error_) return T{};
    auto result = get();
    if (!result) {
      error_ = std::move(result.error());
      return T{};
    }
    return std::move(*result);
  }

  const Statement& row_;
  std::optional<DbError> error_;
};

}  // namespace orvane
