#pragma once
// Hands outside addresses to the desktop's default handler for their scheme.
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "shell/permissions.hpp"

namespace orvane::shell {

inline constexpr std::size_t kMaxOpenerUrlBytes = 8192;

// Opens `url` in the system handler when the opener's URL scope admits it (http, https,
// mailto, tel). No shell and no command line is involved. Addresses with spaces, control
// characters or NUL, or longer than kMaxOpenerUrlBytes, are refused without being echoed.
// Error text on refusal or failure.
tl::expected<void, std::string> open_url_in_system(const MainWindowPermissions& permissions, std::string_view url);

}  // namespace orvane::shell
