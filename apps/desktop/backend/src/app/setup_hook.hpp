#pragma once
// The setup hook the shell runs once while it starts: data directory, database, application state.
#include <filesystem>

namespace orvane {
class AppHandle;

// <app data dir>/orvane.db, creating the directory and its parents when missing.
// Panics with "Failed to get app data dir: ..." or "Failed to create app data dir: ...".
std::filesystem::path database_path(AppHandle& app);

// Opens and migrates the database, builds the AppState and registers it with app.manage<AppState>.
// Every failure panics ("Failed to initialize database: ...").
void setup_app(AppHandle& app);

}  // namespace orvane
