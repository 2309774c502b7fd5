/*
 * Prints the message to stderr, then aborts; control never returns.
 */
#include "base/panic.hpp"

#include <cstdio>
#include <cstdlib>

namespace orvane {
void panic(const std::string& message) {
  std::fprintf(stderr, "PANIC: %s\n", message.c_str());
  std::abort();
}
}  // namespace orvane
