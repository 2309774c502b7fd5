#pragma once
// The one SQLite connection of the process, behind one mutex.
//
// Every table operation locks the connection for the duration of its statement(s):
//
//   auto guard = lock_connection(db);          // DbResult<DbConnection::Guard>
//   if (!guard) return tl::unexpected(guard.error());
//   auto stmt = Statement::prepare(*guard, "SELECT value FROM settings WHERE key = ?1");
//
// or, shorter, through the helpers of storage/db/statement.hpp (execute, query_row, query_rows),
// which lock, prepare, bind ?1..?N, step, map rows and release in one call.
//
// A guard released while an exception unwinds (a panic inside a table operation) poisons the
// connection for the rest of the process; every later lock fails with kPoisonedMessage.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <sqlite3.h>
#include <tl/expected.hpp>

#include "base/app_error.hpp"

namespace orvane {

// The SQLite layer's error: primary and extended result code and SQLite's message
// (or the storage layer's own message, such as the poisoned-lock text).
struct DbError {
  int code = SQLITE_ERROR;
  int extended_code = SQLITE_ERROR;
  std::string message;

  // The message, or SQLite's description of the code when the message is empty.
  std::string description() const;

  // Error of the last failed call on `db` (code, extended code, sqlite3_errmsg).
  static DbError from_handle(sqlite3* db);
  // Error for a result code without a connection-specific message.
  static DbError from_code(int rc);
};

template <class T>
using DbResult = tl::expected<T, DbError>;

inline constexpr const char* kPoisonedMessage = "Database lock poisoned \xE2\x80\x94 a previous operation panicked";

class DbConnection {
 public:
  // Sole use of the connection until released. Move-only.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();
    sqlite3* handle() const { return conn_->db_; }

   private:
    friend class DbConnection;
    explicit Guard(DbConnection& conn);
    DbConnection* conn_;
    int uncaught_at_entry_;
  };

  // Takes ownership of an open handle.
  explicit DbConnection(sqlite3* db);
  ~DbConnection();
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;

  // Waits for the lock; fails with SQLITE_LOCKED and kPoisonedMessage once poisoned.
  DbResult<Guard> lock();
  bool poisoned() const;

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // written only while mutex_ is held
  sqlite3* db_;
};

// Opens (creating when missing) the database file with read-write, create, URI and no-mutex flags,
// extended result codes, a 5000 ms busy time-out and foreign keys on, then applies the embedded
// migrations. A migration failure is logged as "Migration failed: {}" and returned as a
// database error without a message of its own.
DbResult<std::shared_ptr<DbConnection>> open_database(const std::filesystem::path& path);

// Opens without migrating (same flags and settings). For the migration runner's tests.
DbResult<sqlite3*> open_raw_connection(const std::filesystem::path& path);

// The lock every table operation takes first.
inline DbResult<DbConnection::Guard> lock_connection(DbConnection& db) { return db.lock(); }

class Statement;

// The connection inside one open transaction, handed to the body of `run_in_transaction`. Table
// operations that take it run their statement on the connection the transaction already holds;
// each distinct statement is prepared once per transaction and reset for its next use.
class DbTransaction {
 public:
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;
  ~DbTransaction();
  sqlite3* handle() const { return guard_.handle(); }
  // The statement of `sql`, reset with no parameters bound; valid until the transaction ends.
  DbResult<Statement*> statement(std::string_view sql);

 private:
  friend DbResult<void> run_in_transaction(DbConnection&, const std::function<DbResult<void>(DbTransaction&)>&);
  explicit DbTransaction(const DbConnection::Guard& guard);
  const DbConnection::Guard& guard_;
  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

// One storage operation of several statements: takes the connection's lock, begins a transaction,
// runs `body`, commits, and only then releases the lock, so no statement of another task runs
// inside the transaction or is rolled back with it. When `body` fails, or the commit does, every
// change of the body is rolled back and that error returned; a panic inside `body` rolls back too
// (and poisons the lock, as in any operation). `body` must not wait for anything but SQLite.
DbResult<void> run_in_transaction(DbConnection& db, const std::function<DbResult<void>(DbTransaction&)>& body);

// "Database error: {}" with the error's own message (the AppError database variant's text); an
// error without a message of its own gives "Database error: " and nothing after it.
inline std::string db_error_text(const DbError& error) { return AppError::database(error.message).display(); }

// Passes a value through; turns a SQLite error into "Database error: {}".
template <class T>
TextResult<T> db_error_text(DbResult<T> result) {
  if (!result) return tl::unexpected(db_error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace orvane
