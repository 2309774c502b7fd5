#pragma once
// The panic hook: every panic goes into the log buffer as "PANIC at {location}: {payload}"
// (level ERROR, target "panic"), bypassing the filter, then to standard error.
#include <optional>
#include <string>
#include <string_view>

namespace orvane {
class Panic;

// `payload` absent: "unknown panic payload".
void handle_panic(std::string_view location, const std::optional<std::string>& payload);
// The hook installed with set_panic_hook by init_logging.
void handle_panic_hook(const Panic& panic);

// Test builds: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes
// "FATAL signal {n} ({name}) at address {addr} in thread {tid}" and the backtrace of the faulting
// thread to standard error, then ends the process with the signal's default action. Install it
// before any library that chains signal handlers (JavaScriptCore) is loaded, so theirs forward to it.
void install_fatal_signal_report();

}  // namespace orvane
