#include "shell/permissions.hpp"

#include <algorithm>

namespace orvane::shell {

namespace {

MainWindowPermissions build_permissions() {
  MainWindowPermissions p;
  const Grant main_only{{"main"}, OriginKind::Application};
  // The default core set as far as this shell implements it, then the link opener's and
  // process control's default sets. The updater's functions, opening local paths and every
  // window-changing function stay ungranted.
  for (const char* name : {kEventListen, kEventUnlisten, kOpenerOpenUrl, kProcessExit, kProcessRestart}) {
    p.allowed[name].push_back(main_only);
  }
  p.opener_allowed_urls = {"mailto:*", "tel:*", "http://*", "https://*"};
  return p;
}

bool pattern_matches(std::string_view pattern, std::string_view url) {
  if (pattern.ends_with('*')) return url.starts_with(pattern.substr(0, pattern.size() - 1));
  return url == pattern;
}

}  // namespace

const MainWindowPermissions& main_window_permissions() {
  static const MainWindowPermissions permissions = build_permissions();
  return permissions;
}

bool is_shell_function(std::string_view name) { return name.starts_with(kShellFunctionPrefix); }

CallRoute route_call(const MainWindowPermissions& permissions, std::string_view name,
                     std::string_view window_label, OriginKind origin) {
  if (!is_shell_function(name)) return CallRoute::ApplicationCommand;
  auto it = permissions.allowed.find(name);
  if (it == permissions.allowed.end()) return CallRoute::Refused;
  for (const Grant& grant : it->second) {
    const bool label_ok = std::find(grant.window_labels.begin(), grant.window_labels.end(), window_label) !=
                          grant.window_labels.end();
    if (label_ok && grant.origin == origin) return CallRoute::ShellFunction;
  }
  return CallRoute::Refused;
}

std::string acl_refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool opener_url_in_scope(const MainWindowPermissions& permissions, std::string_view url) {
  auto matches = [url](const std::string& p) { return pattern_matches(p, url); };
  return std::any_of(permissions.opener_allowed_urls.begin(), permissions.opener_allowed_urls.end(), matches) &&
         std::none_of(permissions.opener_denied_urls.begin(), permissions.opener_denied_urls.end(), matches);
}

}  // namespace orvane::shell
