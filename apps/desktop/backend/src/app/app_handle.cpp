/*
 * Resolves the data directory from the environment, sends events to the installed sinks, and holds
 * the updater settings and restart handler the shell supplies. Sinks, settings and handler each
 * have their own mutex, so work on one never waits for another. Callbacks are copied under their
 * lock and run after it is released.
 */
#include "app/app_handle.hpp"

#include <cstdlib>

namespace orvane {

AppHandle::AppHandle(std::string identifier, std::string version)
    : identifier_(std::move(identifier)), version_(std::move(version)) {}

tl::expected<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME counts as unset, as the XDG base directory rules ask, and
  // falls through to HOME.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / identifier_;
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / identifier_;
  return tl::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
}

void AppHandle::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
  // Texts from sites and models may hold invalid UTF-8; they must not stop the event.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Calling the sinks from a copy lets a sink call emit or add_event_sink without deadlocking on
  // sinks_mutex_; one added meanwhile gets only later events.
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(sinks_mutex_);
    sinks = sinks_;
  }
  for (auto& sink : sinks) sink(event, text);
}

void AppHandle::add_event_sink(EventSink sink) {
  std::lock_guard lock(sinks_mutex_);
  sinks_.push_back(std::move(sink));
}

nlohmann::ordered_json UpdaterSettings::to_json() const {
  nlohmann::ordered_json j;
  j["endpoints"] = endpoints;
  j["pubkey"] = pubkey;
  j["windows"] = nlohmann::ordered_json{{"installMode", windows_install_mode}};
  return j;
}

void AppHandle::set_updater_settings(UpdaterSettings settings) {
  std::lock_guard lock(updater_mutex_);
  updater_ = std::move(settings);
}

UpdaterSettings AppHandle::updater_settings() const {
  std::lock_guard lock(updater_mutex_);
  return updater_;
}

void AppHandle::set_restart_handler(std::function<void()> handler) {
  std::lock_guard lock(restart_mutex_);
  restart_ = std::move(handler);
}

void AppHandle::restart() const {
  // Copied out so that the handler runs unlocked and may itself call set_restart_handler.
  std::function<void()> handler;
  {
    std::lock_guard lock(restart_mutex_);
    handler = restart_;
  }
  if (handler) handler();
}

}  // namespace orvane
