#include "shell/link_opener.hpp"

#include <gio/gio.h>

#include <optional>

#include <fmt/format.h>

namespace orvane::shell {

namespace {

// What the opener refuses before it looks at the scheme: a NUL would cut the address short after the
// check, and spaces or line breaks make the handler see another address than the one checked.
std::optional<std::string> refusal(std::string_view url) {
  if (url.size() > kMaxOpenerUrlBytes)
    return fmt::format("Not allowed to open url: it is {} bytes long (at most {})", url.size(), kMaxOpenerUrlBytes);
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return std::string("Not allowed to open url: it contains a space or control character");
  return std::nullopt;
}

}  // namespace

tl::expected<void, std::string> open_url_in_system(const MainWindowPermissions& permissions, std::string_view url) {
  if (auto refused = refusal(url)) return tl::unexpected(std::move(*refused));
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
