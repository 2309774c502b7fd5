#pragma once
#include <string>

namespace orvane {
// A random (version 4) UUID, hyphenated lower-case text.
std::string new_uuid_v4();
}  // namespace orvane
