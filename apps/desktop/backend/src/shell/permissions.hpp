#pragma once
// What the pages of the main window may call of the shell's own functions, and where the
// link opener may send them. Application commands are outside this gate.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// Shell functions live in their own namespace; every other name is an application command.
inline constexpr std::string_view kShellFunctionPrefix = "shell:";

inline constexpr const char* kEventListen = "shell:event.listen";
inline constexpr const char* kEventUnlisten = "shell:event.unlisten";
inline constexpr const char* kProcessRestart = "shell:process.restart";
inline constexpr const char* kProcessExit = "shell:process.exit";
inline constexpr const char* kOpenerOpenUrl = "shell:opener.open_url";

// Where the calling page came from.
enum class OriginKind { Application, Remote };

struct Grant {
  std::vector<std::string> window_labels;  // exact labels
  OriginKind origin = OriginKind::Application;
};

struct MainWindowPermissions {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::vector<std::string> opener_allowed_urls;  // patterns; a trailing "*" matches any remainder
  std::vector<std::string> opener_denied_urls;
};

// The constant table handed to the shell with its configuration.
const MainWindowPermissions& main_window_permissions();

enum class CallRoute { ApplicationCommand, ShellFunction, Refused };

bool is_shell_function(std::string_view name);

// Decides one call from a page. Application commands pass unchecked; shell functions need a
// grant matching the window's label and the page's origin.
CallRoute route_call(const MainWindowPermissions& permissions, std::string_view name,
                     std::string_view window_label, OriginKind origin);

// "Command {name} not allowed by ACL"
std::string acl_refusal(std::string_view name);

// True when `url` matches an allowed pattern of the opener's scope and no denied one.
bool opener_url_in_scope(const MainWindowPermissions& permissions, std::string_view url);

}  // namespace orvane::shell
