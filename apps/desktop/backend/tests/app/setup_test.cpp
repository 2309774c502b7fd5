#include <gtest/gtest.h>

#include <functional>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>

#include "app/jobs.hpp"
#include "logging/log_buffer.hpp"
#include "logging/panic_hook.hpp"
#include "base/panic.hpp"
#include "app/setup_hook.hpp"
#include "app/app_handle.hpp"
#include "storage/db/jobs.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using testing::TempDir;

// Sets or unsets environment variables for one scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string panic_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "";
}

bool log_contains(const std::string& needle) {
  for (const auto& e : log_buffer()->all()) {
    if (e.message.find(needle) != std::string::npos) return true;
  }
  return false;
}

// "LEVEL target: message" of the set-up's own records, in order.
std::vector<std::string> setup_records() {
  std::vector<std::string> out;
  for (const auto& e : log_buffer()->all()) {
    if (e.target == "orvane_lib" || e.target == "orvane_lib::storage::db" ||
        e.target == "orvane_lib::commands::sites" || e.target == "panic") {
      out.push_back(e.level + " " + e.target + ": " + e.message);
    }
  }
  return out;
}

TEST(Setup, LogsEachStepInOrderAndAgainOnTheSecondStart) {
  TempDir root;
  EnvOverride xdg("XDG_DATA_HOME", root.path().c_str());
  const auto db_path = root.path() / kAppIdentifier / "orvane.db";
  const std::vector<std::string> expected = {
      "INFO orvane_lib: Database path: " + db_path.string(),
      "INFO orvane_lib::storage::db: Running database migrations...",
      "INFO orvane_lib::storage::db: Database migrations complete",
      "INFO orvane_lib: Database initialized successfully",
      "INFO orvane_lib::commands::sites: Marked stale jobs as interrupted on startup",
      "INFO orvane_lib: Application setup complete",
  };
  for (const char* start : {"first start", "second start"}) {
    SCOPED_TRACE(start);
    log_buffer()->clear();
    AppHandle app(kAppIdentifier, ORVANE_VERSION);
    setup_app(app);
    EXPECT_EQ(setup_records(), expected);
  }
}

TEST(Setup, CreatesMissingDataDirectoryWithParents) {
  TempDir root;
  const auto data = root.path() / "deep" / "er" / "data";
  EnvOverride xdg("XDG_DATA_HOME", data.c_str());
  AppHandle app(kAppIdentifier, ORVANE_VERSION);
  setup_app(app);
  EXPECT_TRUE(std::filesystem::exists(data / kAppIdentifier / "orvane.db"));
  auto state = app.state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(list_active_jobs(*state).empty());
  EXPECT_TRUE(log_contains("Database path: " + (data / kAppIdentifier / "orvane.db").string()));
  EXPECT_TRUE(log_contains("Application setup complete"));
}

TEST(Setup, SecondStartOpensTheExistingDatabaseAndInterruptsLeftoverJobs) {
  TempDir root;
  EnvOverride xdg("XDG_DATA_HOME", root.path().c_str());
  std::string site;
  {
    AppHandle first(kAppIdentifier, ORVANE_VERSION);
    setup_app(first);
    auto state = first.state<AppState>();
    ASSERT_TRUE(set_setting_value(*state->db, "kept", "yes").has_value());
    ASSERT_TRUE(execute(*state->db, "INSERT INTO sites (id, name, base_url, username, app_password_encrypted) "
                                    "VALUES ('s1', 'n', 'u', 'a', '[stored]')"));
    auto job = start_job(*state, "s1", JobType::Crawling);  // the process "ends" with the job running
    ASSERT_TRUE(job.has_value());
  }
  AppHandle second(kAppIdentifier, ORVANE_VERSION);
  setup_app(second);
  auto state = second.state<AppState>();
  EXPECT_EQ(get_setting_value(*state->db, "kept").value(), std::optional<std::string>("yes"));
  EXPECT_TRUE(list_active_jobs(*state).empty());
  auto running = get_running_job(*state->db, "s1");
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  auto status = query_row<std::string>(*state->db, "SELECT status FROM jobs", [](const Statement& r) {
    return r.text(0);
  });
  EXPECT_EQ(status.value(), std::optional<std::string>("interrupted"));
}

TEST(Setup, MismatchedMigrationHistoryStopsStartUp) {
  TempDir root;
  EnvOverride xdg("XDG_DATA_HOME", root.path().c_str());
  {
    AppHandle first(kAppIdentifier, ORVANE_VERSION);
    setup_app(first);
    ASSERT_TRUE(execute(*first.state<AppState>()->db, "UPDATE orvane_schema_history SET checksum = 'tampered'"));
  }
  // The hook init_logging installs at start-up records the panic.
  set_panic_hook(&handle_panic_hook);
  log_buffer()->clear();
  AppHandle second(kAppIdentifier, ORVANE_VERSION);
  auto message = panic_message([&] { setup_app(second); });
  EXPECT_EQ(message.rfind("Failed to initialize database", 0), 0u) << message;
  EXPECT_FALSE(second.state<AppState>());
  // The cause is logged first, then the panic; nothing after it.
  auto records = setup_records();
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records[records.size() - 3], "INFO orvane_lib::storage::db: Running database migrations...");
  EXPECT_EQ(records[records.size() - 2].rfind("ERROR orvane_lib::storage::db: Migration failed: ", 0), 0u)
      << records[records.size() - 2];
  EXPECT_EQ(records.back().rfind("ERROR panic: PANIC at ", 0), 0u) << records.back();
  EXPECT_NE(records.back().find(": Failed to initialize database"), std::string::npos) << records.back();
}

TEST(Setup, DataDirectoryFailuresPanic) {
  {
    EnvOverride xdg("XDG_DATA_HOME", nullptr);
    EnvOverride home("HOME", nullptr);
    AppHandle app(kAppIdentifier, ORVANE_VERSION);
    EXPECT_EQ(panic_message([&] { database_path(app); }).rfind("Failed to get app data dir", 0), 0u);
  }
  TempDir root;
  const auto blocker = root.path() / "file";
  std::ofstream(blocker) << "not a directory";
  EnvOverride xdg("XDG_DATA_HOME", blocker.c_str());
  AppHandle app(kAppIdentifier, ORVANE_VERSION);
  EXPECT_EQ(panic_message([&] { database_path(app); }).rfind("Failed to create app data dir", 0), 0u);
}

TEST(Setup, StartUpFailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& db_file)> damage;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"not a database", [](const auto& f) { std::ofstream(f) << std::string(4096, 'x'); }, "file is not a database"},
      {"a directory", [](const auto& f) { std::filesystem::create_directories(f / "x"); }, "unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    EnvOverride xdg("XDG_DATA_HOME", root.path().c_str());
    const auto dir = root.path() / kAppIdentifier;
    std::filesystem::create_directories(dir);
    c.damage(dir / "orvane.db");
    const auto before = std::filesystem::is_regular_file(dir / "orvane.db") ? std::filesystem::file_size(dir / "orvane.db") : 0;
    AppHandle app(kAppIdentifier, ORVANE_VERSION);
    auto message = panic_message([&] { setup_app(app); });
    EXPECT_EQ(message.rfind("Failed to initialize database: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    EXPECT_EQ(message.find("SQL logic error"), std::string::npos) << message;
    // Nothing is overwritten.
    if (before) {
      EXPECT_EQ(std::filesystem::file_size(dir / "orvane.db"), before);
    }
  }
}

TEST(Setup, ALockedDatabaseNamesTheLock) {
  TempDir root;
  EnvOverride xdg("XDG_DATA_HOME", root.path().c_str());
  const auto dir = root.path() / kAppIdentifier;
  std::filesystem::create_directories(dir);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "orvane.db").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  AppHandle app(kAppIdentifier, ORVANE_VERSION);
  auto message = panic_message([&] { setup_app(app); });
  sqlite3_close(holder);
  EXPECT_EQ(message.rfind("Failed to initialize database: ", 0), 0u) << message;
  EXPECT_NE(message.find("database is locked"), std::string::npos) << message;
}

}  // namespace
}  // namespace orvane
