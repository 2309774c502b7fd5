#include "storage/db/connection.hpp"

#include <unordered_map>

#include "logging/logger.hpp"
#include "storage/db/migrations.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

namespace {
constexpr const char* kTarget = "orvane_lib::storage::db";
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

std::string DbError::description() const {
  if (!message.empty()) return message;
  return sqlite3_errstr(code);
}

DbError DbError::from_handle(sqlite3* db) {
  DbError e;
  e.extended_code = sqlite3_extended_errcode(db);
  e.code = e.extended_code & 0xff;
  e.message = sqlite3_errmsg(db);
  return e;
}

DbError DbError::from_code(int rc) {
  DbError e;
  e.code = rc & 0xff;
  e.extended_code = rc;
  e.message = sqlite3_errstr(rc);
  return e;
}

DbConnection::Guard::Guard(DbConnection& conn) : conn_(&conn), uncaught_at_entry_(std::uncaught_exceptions()) {}

DbConnection::Guard::Guard(Guard&& other) noexcept
    : conn_(other.conn_), uncaught_at_entry_(other.uncaught_at_entry_) {
  other.conn_ = nullptr;
}

DbConnection::Guard::~Guard() {
  if (!conn_) return;
  // Released while an exception unwinds: the operation ended abnormally with the lock held.
  if (std::uncaught_exceptions() > uncaught_at_entry_) conn_->poisoned_ = true;
  conn_->mutex_.unlock();
}

DbConnection::DbConnection(sqlite3* db) : db_(db) {}

DbConnection::~DbConnection() {
  if (db_) sqlite3_close_v2(db_);
}

DbResult<DbConnection::Guard> DbConnection::lock() {
  mutex_.lock();
  if (poisoned_) {
    mutex_.unlock();
    DbError e;
    e.code = SQLITE_LOCKED;
    e.extended_code = SQLITE_LOCKED;
    e.message = kPoisonedMessage;
    return tl::unexpected(std::move(e));
  }
  return Guard(*this);
}

bool DbConnection::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

namespace {

DbResult<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return tl::unexpected(DbError::from_handle(db));
  return {};
}

// Rolls back unless told the transaction ended; also when a panic unwinds through the body.
class RollbackUnlessDone {
 public:
  explicit RollbackUnlessDone(sqlite3* db) : db_(db) {}
  RollbackUnlessDone(const RollbackUnlessDone&) = delete;
  RollbackUnlessDone& operator=(const RollbackUnlessDone&) = delete;
  ~RollbackUnlessDone() {
    // SQLite ends the transaction itself after some errors (disk full, I/O); then there is nothing to undo.
    if (!done_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void done() { done_ = true; }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

struct DbTransaction::Prepared {
  std::unordered_map<std::string, Statement> by_sql;
};

DbTransaction::DbTransaction(const DbConnection::Guard& guard) : guard_(guard), prepared_(std::make_unique<Prepared>()) {}

DbTransaction::~DbTransaction() = default;

DbResult<Statement*> DbTransaction::statement(std::string_view sql) {
  auto& cache = prepared_->by_sql;
  if (auto it = cache.find(std::string(sql)); it != cache.end()) {
    it->second.reset();
    return &it->second;
  }
  auto stmt = Statement::prepare(handle(), sql);
  if (!stmt) return tl::unexpected(stmt.error());
  return &cache.emplace(std::string(sql), std::move(*stmt)).first->second;
}

DbResult<void> run_in_transaction(DbConnection& db, const std::function<DbResult<void>(DbTransaction&)>& body) {
  auto guard = lock_connection(db);
  if (!guard) return tl::unexpected(guard.error());
  sqlite3* handle = guard->handle();
  // IMMEDIATE takes SQLite's write lock up front, so a busy database fails here, before any work.
  if (auto begun = exec(handle, "BEGIN IMMEDIATE"); !begun) return begun;
  RollbackUnlessDone rollback(handle);
  {
    // Its statements are finalized before the transaction ends.
    DbTransaction tx(*guard);
    if (auto ran = body(tx); !ran) return ran;
  }
  if (auto committed = exec(handle, "COMMIT"); !committed) return committed;
  rollback.done();
  return {};
}

DbResult<sqlite3*> open_raw_connection(const std::filesystem::path& path) {
  const std::string file = path.string();
  if (file.find('\0') != std::string::npos) return tl::unexpected(DbError::from_code(SQLITE_MISUSE));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = db ? DbError::from_handle(db) : DbError::from_code(rc);
    if (db) sqlite3_close_v2(db);
    return tl::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Foreign keys on before the first migration, so every ON DELETE CASCADE acts.
  int fk_on = 0;
  rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &fk_on);
  if (rc != SQLITE_OK || fk_on != 1) {
    DbError e = DbError::from_handle(db);
    sqlite3_close_v2(db);
    return tl::unexpected(std::move(e));
  }
  return db;
}

DbResult<std::shared_ptr<DbConnection>> open_database(const std::filesystem::path& path) {
  auto raw = open_raw_connection(path);
  if (!raw) return tl::unexpected(raw.error());
  auto conn = std::make_shared<DbConnection>(*raw);

  log::info(kTarget, "Running database migrations...");
  auto applied = embedded_migrations().run(*raw);
  if (!applied) {
    log::error(kTarget, "Migration failed: {}", applied.error());
    // The runner's text carries SQLite's own reason (not a database, locked, read-only): keep it.
    DbError e;
    e.code = SQLITE_ERROR;
    e.extended_code = SQLITE_ERROR;
    e.message = applied.error();
    return tl::unexpected(std::move(e));
  }
  log::info(kTarget, "Database migrations complete");
  return conn;
}

}  // namespace orvane
