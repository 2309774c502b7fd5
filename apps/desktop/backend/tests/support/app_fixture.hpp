#pragma once
// A private application for one test: a temp data directory, the migrated database opened by the
// real setup hook, the AppState, and an AppHandle that records every emitted event.
//
//   orvane::testing::AppFixture fx;
//   auto& db = *fx.state->db;                          // the DbConnection
//   auto answer = fx.call("get_setting", {{"key", "x"}});   // through the real dispatcher
//   EXPECT_TRUE(answer.ok); EXPECT_TRUE(answer.value.is_null());
//   auto events = fx.events_named("sync_progress");
//
// XDG_DATA_HOME points into the fixture's directory while it lives (the handle's data directory
// is <root>/data/com.orvane.desktop); create fixtures on the test's main thread.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/app_handle.hpp"

namespace orvane {
class CommandTable;
}

namespace orvane::testing {

// A fresh directory under the system temp dir, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

// An AppHandle whose emitted events are kept in order.
class RecordingAppHandle {
 public:
  RecordingAppHandle();
  AppHandle& handle() { return *handle_; }
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;
  void clear_events();

 private:
  std::unique_ptr<AppHandle> handle_;
  mutable std::mutex mutex_;
  std::shared_ptr<std::vector<RecordedEvent>> events_;
};

// The answer of one dispatched call.
struct CommandAnswer {
  bool recognised = false;
  bool ok = false;
  nlohmann::json value;  // the reply, or the error text as a JSON string
  // The error text (empty on success).
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

class AppFixture {
 public:
  // Runs the real setup hook on a fresh data directory.
  AppFixture();
  ~AppFixture();
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  AppHandle& app() { return recorder_.handle(); }
  std::filesystem::path data_dir() const;  // the application data directory (holds orvane.db)
  std::filesystem::path db_path() const { return data_dir() / "orvane.db"; }

  // Dispatches like the web view does and waits for the one answer (fails the test on time-out).
  // `args` absent: a bytes payload.
  CommandAnswer call(const std::string& name, const std::optional<nlohmann::json>& args = nlohmann::json::object(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // The same over a table of the test's own.
  CommandAnswer call_on(const CommandTable& table, const std::string& name,
                        const std::optional<nlohmann::json>& args = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

  std::vector<RecordedEvent> events() const { return recorder_.events(); }
  std::vector<RecordedEvent> events_named(const std::string& name) const { return recorder_.events_named(name); }
  void clear_events() { recorder_.clear_events(); }

  // Inserts a minimal `sites` row (for foreign keys); returns its id.
  std::string insert_site(const std::string& id = "", const std::string& name = "Test site",
                          const std::string& base_url = "http://127.0.0.1:1");

  TempDir root;
  std::shared_ptr<AppState> state;

 private:
  std::optional<std::string> previous_xdg_;
  RecordingAppHandle recorder_;
};

}  // namespace orvane::testing
