#include "shell/link_opener.hpp"

#include <gio/gio.h>

namespace orvane::shell {

tl::expected<void, std::string> open_url_in_system(const MainWindowPermissions& permissions, std::string_view url) {
  const std::string text(url);
  if (!opener_url_in_scope(permissions, text) || !g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    return tl::unexpected("Not allowed to open url " + text);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = "Failed to open url " + text + ": " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return tl::unexpected(std::move(message));
  }
  return {};
}

}  // namespace orvane::shell
