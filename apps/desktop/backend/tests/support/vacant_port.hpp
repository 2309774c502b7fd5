#pragma once
// Loopback ports where nothing listens, for "peer unreachable" cases and for servers a test starts itself.
#include <string>

namespace orvane::testing {

// A port of 127.0.0.1 that was free a moment ago (bound, read back and closed again).
int vacant_loopback_port();
// "http://127.0.0.1:{port}" of such a port.
std::string vacant_loopback_url();

}  // namespace orvane::testing
