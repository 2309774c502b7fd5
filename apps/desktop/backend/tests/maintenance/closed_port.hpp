#pragma once
// A loopback address where nothing listens, for "service unreachable" cases.
#include <string>

namespace orvane::testing {

// "http://127.0.0.1:{port}" of a port that was free a moment ago and is closed now.
std::string closed_loopback_url();

}  // namespace orvane::testing
