#include "logging/panic_hook.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

#ifdef ORVANE_TESTING
namespace {

// Everything below runs inside a signal handler: only write(2), no allocation, no stdio, no locks.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
std::atomic<long> g_reporter{0};  // the thread writing the report

void write_text(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_number(std::uint64_t value, unsigned base) {
  char digits[24];
  int i = sizeof digits - 1;
  digits[i] = '\0';
  do {
    digits[--i] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0 && i > 0);
  if (base == 16) write_text("0x");
  write_text(digits + i);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // A second thread failing at the same time waits for the first report, which ends the process;
  // a fault inside the report itself goes straight to the default action.
  const long self = static_cast<long>(::syscall(SYS_gettid));
  long reporter = 0;
  if (g_reporter.compare_exchange_strong(reporter, self)) {
    write_text("\nFATAL signal ");
    write_number(static_cast<std::uint64_t>(sig), 10);
    write_text(" (");
    write_text(signal_name(sig));
    write_text(") at address ");
    write_number(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
    write_text(" in thread ");
    write_number(static_cast<std::uint64_t>(self), 10);
    write_text("; backtrace:\n");
    void* frames[kMaxFrames];
    const int n = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    write_text("(end of backtrace)\n");
  } else if (reporter != self) {
    for (;;) ::pause();
  }
  // The default action, whoever called this handler (the kernel, or a handler that chains to it).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace
#endif

void install_fatal_signal_report() {
#ifdef ORVANE_TESTING
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  // backtrace() loads the unwinder on its first call, which a signal handler must not do.
  void* warm[1];
  (void)::backtrace(warm, 1);
  // A stack overflow leaves no stack to report on: the handler runs on one of its own.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
#endif
}

}  // namespace orvane
