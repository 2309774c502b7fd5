/*
 * Runs the real application setup against a throwaway data directory, so that tests can call
 * commands by name and look at the events emitted meanwhile. The fixture points XDG_DATA_HOME into
 * its temporary root, runs the setup, then keeps the resulting state for direct database access.
 * Commands go through the dispatcher with a callback, and the calling thread blocks on a future
 * until the answer or a timeout. Events arrive through a sink and are read back as copies under a
 * mutex.
 */
#include "support/app_fixture.hpp"

#include <cstdlib>
#include <future>
#include <random>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "app/setup_hook.hpp"
#include "storage/db/statement.hpp"
#include "base/uuid.hpp"

namespace orvane::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("orvane-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // True only when this call made the directory, so a name already taken leads to a new draw
    // instead of two tests sharing one directory.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

RecordingAppHandle::RecordingAppHandle()
    : handle_(std::make_unique<AppHandle>(kAppIdentifier, ORVANE_VERSION)),
      events_(std::make_shared<std::vector<RecordedEvent>>()) {
  auto events = events_;
  // The sink locks this object's mutex, so the object must stay at its address for as long as
  // events can be emitted.
  handle_->add_event_sink([this, events](const std::string& name, const std::string& payload) {
    std::lock_guard lock(mutex_);
    events->push_back({name, nlohmann::json::parse(payload)});
  });
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return *events_;
}

std::vector<RecordedEvent> RecordingAppHandle::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : *events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void RecordingAppHandle::clear_events() {
  std::lock_guard lock(mutex_);
  events_->clear();
}

AppFixture::AppFixture() {
  // Copied into a string, because the setenv below may invalidate the pointer from getenv.
  if (const char* prev = std::getenv("XDG_DATA_HOME")) previous_xdg_ = prev;
  const auto data = root.path() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The variable must be set before this, and the state can be fetched only after it.
  setup_app(app());
  state = app().state<AppState>();
}

AppFixture::~AppFixture() {
  if (previous_xdg_) {
    ::setenv("XDG_DATA_HOME", previous_xdg_->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

std::filesystem::path AppFixture::data_dir() const { return root.path() / "data" / kAppIdentifier; }

CommandAnswer AppFixture::call(const std::string& name, const std::optional<nlohmann::json>& args,
                               std::chrono::milliseconds timeout) {
  return call_on(command_table(), name, args, timeout);
}

CommandAnswer AppFixture::call_on(const CommandTable& table, const std::string& name,
                                  const std::optional<nlohmann::json>& args, std::chrono::milliseconds timeout) {
  // Shared with the callback, which may still fire after a timeout has ended this call.
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  auto answers = std::make_shared<std::atomic<int>>(0);
  CommandAnswer answer;
  answer.recognised = dispatch_command_with(table, app(), name, args ? &*args : nullptr,
                                       [promise, answers](bool ok, const std::string& json) {
                                         // Only the first answer counts: a second set_value on the
                                         // same promise would throw.
                                         if (answers->fetch_add(1) == 0) promise->set_value({ok, json});
                                       });
  if (!answer.recognised) return answer;
  if (future.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "command " << name << " did not answer within " << timeout.count() << " ms";
    // Here `recognised` is true although no answer came; `ok` and `value` keep their defaults.
    return answer;
  }
  auto [ok, json] = future.get();
  answer.ok = ok;
  answer.value = nlohmann::json::parse(json);
  return answer;
}

std::string AppFixture::insert_site(const std::string& id, const std::string& name, const std::string& base_url) {
  std::string site_id = id.empty() ? new_uuid_v4() : id;
  auto r = execute(*state->db,
                   "INSERT INTO sites (id, name, base_url, username, app_password_encrypted) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   site_id, name, base_url, "admin", "[stored]");
  // A failed insert marks the test as failed but does not stop it, and the id is returned all the
  // same.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return site_id;
}

}  // namespace orvane::testing
