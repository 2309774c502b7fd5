#pragma once
// The fuzz build's stand-in for base/panic.hpp: clang 14 with this libstdc++ has no std::source_location.
// A panic aborts, which libFuzzer reports as a crash.
#include <string>

namespace orvane {
[[noreturn]] void panic(const std::string& message);
}  // namespace orvane
