#pragma once
// The fixed configuration the shell starts with: identity, the main window, where the
// interface comes from, the updater's settings, package information, icon and grants.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace orvane::shell {

struct Size {
  int width;
  int height;
};

struct MainWindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool drag_drop_handled_by_shell = true;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<MainWindowConfig> windows;
  std::string frontend_dist;                // relative to the backend's folder
  std::optional<std::string> dev_url;       // development builds only
  std::vector<std::string> bundle_icons;
  nlohmann::ordered_json plugins;           // plugin name -> its settings object
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// 32 x 32 RGBA pixels, row by row.
struct WindowIcon {
  static constexpr int kWidth = 32;
  static constexpr int kHeight = 32;
  std::span<const unsigned char> rgba;  // kWidth * kHeight * 4 bytes
};

struct AppContext {
  ShellConfig config;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  WindowIcon icon;
  const MainWindowPermissions* permissions = nullptr;

  const MainWindowConfig& main_window() const { return config.windows.front(); }
  // The updater's settings as the plugin receives them.
  UpdaterSettings updater_settings() const;
};

// The origin the shell serves application content from, and the start page there.
inline constexpr const char* kAppScheme = "orvane";
inline constexpr const char* kAppOrigin = "orvane://localhost";

// The window icon's pixels, generated with the asset table.
std::span<const unsigned char> embedded_window_icon();

// True when `uri` is a page or file of the application origin, or of the development server
// when `dev_url` is set.
bool is_application_uri(std::string_view uri, const std::optional<std::string>& dev_url);

// Builds the whole context from constants; cannot fail.
AppContext build_app_context();

// The address the main window opens: the development server in development builds, else the
// start page on the application origin.
std::string start_url(const AppContext& context);

}  // namespace orvane::shell
