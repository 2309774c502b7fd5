/*
 * Prepares the process at start-up: bounds the allocator, finds the data directory, opens the
 * database and hands the resulting AppState to the app. A failed step panics, so the state is
 * managed only once the database is open.
 */
#include "app/setup_hook.hpp"

#include <system_error>

#include "app/app_state.hpp"
#include "logging/logger.hpp"
#include "base/panic.hpp"
#include "app/app_handle.hpp"
#include "app/memory.hpp"
#include "storage/db/connection.hpp"

namespace orvane {

namespace {
constexpr const char* kTarget = "orvane_lib";
constexpr const char* kDatabaseFile = "orvane.db";
}  // namespace

std::filesystem::path database_path(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) panic("Failed to get app data dir: " + dir.error());
  std::error_code ec;
  // A directory that already exists is no error, so later starts pass through here too.
  std::filesystem::create_directories(*dir, ec);
  if (ec) panic("Failed to create app data dir: " + ec.message());
  return *dir / kDatabaseFile;
}

void setup_app(AppHandle& app) {
  // Runs first because the limit does not remove arenas that already exist.
  bound_allocator_arenas();
  const auto path = database_path(app);
  log::info(kTarget, "Database path: {}", path.string());
  auto db = open_database(path);
  if (!db) panic("Failed to initialize database: " + db.error().description());
  log::info(kTarget, "Database initialized successfully");
  app.manage<AppState>(new_app_state(std::move(*db)));
  log::info(kTarget, "Application setup complete");
}

}  // namespace orvane
