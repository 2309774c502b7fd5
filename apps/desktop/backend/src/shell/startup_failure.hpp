#pragma once
// A start-up failure told to a user who started Orvane from the desktop, where nobody reads
// standard error.
#include <string>

namespace orvane::shell {

// When a display can be opened, shows `cause` in a modal error window and returns once the user
// has closed it; without a display, returns at once. It only shows: the caller has written the
// cause to standard error and the log, and exits afterwards.
void show_startup_failure(const std::string& cause);

}  // namespace orvane::shell
