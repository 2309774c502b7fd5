#include "logging/panic_hook.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "logging/log_buffer.hpp"
#include "logging/logger.hpp"
#include "base/panic.hpp"
#include "base/time.hpp"

namespace orvane {

void handle_panic(std::string_view location, const std::optional<std::string>& payload) {
  // The payload may carry outside text: escaped like every logged argument.
  const std::string text = payload ? log::logged_argument(*payload) : std::string("unknown panic payload");
  const std::string message = fmt::format("PANIC at {}: {}", log::logged_argument(location), text);
  // Straight into the buffer: a panic is recorded whatever the filter says.
  log_buffer()->push(LogEntry{utc_now_rfc3339(), "ERROR", "panic", message});
  // The default report on standard error.
  std::fprintf(stderr, "panicked at %.*s:\n%s\n", static_cast<int>(location.size()), location.data(), text.c_str());
}

void handle_panic_hook(const Panic& panic) { handle_panic(panic.location(), std::string(panic.what())); }

}  // namespace orvane
