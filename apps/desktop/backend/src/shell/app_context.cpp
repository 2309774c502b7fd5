#include "shell/app_context.hpp"

#include "base/url_parts.hpp"
#include "updater/release_address.hpp"

#ifndef ORVANE_RELEASE_MANIFEST_URL
#error "ORVANE_RELEASE_MANIFEST_URL must be defined by the build"
#endif
#ifndef ORVANE_UPDATER_PUBKEY
#error "ORVANE_UPDATER_PUBKEY must be defined by the build"
#endif

namespace orvane::shell {

namespace {

MainWindowConfig main_window_config() {
  MainWindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Orvane - AI Internal Linking for WordPress";
  w.size = {1200, 800};
  w.min_size = Size{800, 600};
  w.centered = true;
  return w;
}

UpdaterSettings updater_config() {
  UpdaterSettings u;
  u.endpoints = {updater::release_service_address(ORVANE_RELEASE_MANIFEST_URL)};
  u.pubkey = ORVANE_UPDATER_PUBKEY;
  u.windows_install_mode = "passive";
  return u;
}

}  // namespace

UpdaterSettings AppContext::updater_settings() const {
  const auto& u = config.plugins.at("updater");
  UpdaterSettings s;
  s.endpoints = u.at("endpoints").get<std::vector<std::string>>();
  s.pubkey = u.at("pubkey").get<std::string>();
  s.windows_install_mode = u.at("windows").at("installMode").get<std::string>();
  return s;
}

AppContext build_app_context() {
  AppContext ctx;
  ShellConfig& c = ctx.config;
  c.product_name = kProductName;
  c.version = ORVANE_VERSION;
  c.identifier = kAppIdentifier;
  c.windows = {main_window_config()};
  c.frontend_dist = "../dist";
#ifdef ORVANE_DEV_SERVER
  c.dev_url = "http://localhost:1420/";
#endif
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = nlohmann::ordered_json::object();
  c.plugins["updater"] = updater_config().to_json();

  ctx.package = {kProductName, ORVANE_VERSION, "Orvane developers", "AI-powered internal linking for WordPress",
                 "orvane"};
  ctx.assets = &embedded_assets();
  ctx.icon.rgba = embedded_window_icon();
  ctx.permissions = &main_window_permissions();
  return ctx;
}

namespace {

// "scheme://host[:port]" of an absolute URI, lower-cased scheme and host; empty when there is none.
std::string origin_of(std::string_view uri) {
  // libcurl reads "orvane:/localhost" and decodes "%6cocalhost"; the web view's origin is neither.
  auto parts = parse_url(uri, {.written_form = true});
  if (!parts) return {};
  auto host = host_key(*parts, kOriginHost);
  return host ? parts->scheme + "://" + *host : std::string();
}

}  // namespace

bool is_application_uri(std::string_view uri, const std::optional<std::string>& dev_url) {
  const std::string origin = origin_of(uri);
  if (origin.empty()) return false;
  if (origin == kAppOrigin) return true;
  return dev_url && origin == origin_of(*dev_url);
}

std::string start_url(const AppContext& context) {
  if (context.config.dev_url) return *context.config.dev_url;
  return std::string(kAppOrigin) + "/" + context.main_window().url;
}

}  // namespace orvane::shell
