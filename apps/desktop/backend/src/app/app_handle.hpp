#pragma once
// The application handle the shell gives to the setup hook and to commands:
// identity, data directory, managed state, event emission, restart.
// It has no window of its own; the real shell installs an event sink and a restart handler.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/identity.hpp"

namespace orvane {

// What the shell hands the updater: the release manifest address (RELEASE_MANIFEST_URL), the
// minisign public key that every download must verify against, and the installer mode.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // exactly one https URL ending in "/latest.json"
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string windows_install_mode;    // "passive"

  // {"endpoints":[…],"pubkey":"…","windows":{"installMode":"passive"}}
  nlohmann::ordered_json to_json() const;
};

class AppHandle {
 public:
  // Receives every emitted event: its name and its JSON-encoded payload.
  using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

  // `identifier` names the data directory; `version` is the running version text.
  AppHandle(std::string identifier, std::string version);
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  const std::string& identifier() const { return identifier_; }
  const std::string& version() const { return version_; }

  // $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; error text when neither is set.
  // Does not create the directory.
  tl::expected<std::filesystem::path, std::string> app_data_dir() const;

  // Broadcasts to every window (every installed sink). Safe from any thread.
  void emit(const std::string& event, const nlohmann::ordered_json& payload) const;
  void add_event_sink(EventSink sink);

  // Set by the shell before the event loop starts; empty settings until then.
  void set_updater_settings(UpdaterSettings settings);
  UpdaterSettings updater_settings() const;

  void set_restart_handler(std::function<void()> handler);
  // Restarts the application through the shell; without a handler it does nothing.
  void restart() const;

  // Managed state: one shared object per type, registered once by the setup hook.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::string identifier_;
  std::string version_;
  mutable std::mutex sinks_mutex_;
  std::vector<EventSink> sinks_;
  mutable std::mutex updater_mutex_;
  UpdaterSettings updater_;
  mutable std::mutex restart_mutex_;
  std::function<void()> restart_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace orvane
