/*
 * Hands a broken invariant to an optional process-wide hook and then throws it; the hook pointer
 * is atomic, so it can be set while other threads panic.
 */
#include "base/panic.hpp"

#include <atomic>

namespace orvane {

namespace {
std::atomic<PanicHook> g_hook{nullptr};
}

std::string Panic::location() const {
  return std::string(where_.file_name()) + ":" + std::to_string(where_.line()) + ":" +
         std::to_string(where_.column());
}

void set_panic_hook(PanicHook hook) { g_hook.store(hook); }

void panic(const std::string& message, std::source_location where) {
  Panic p(message, where);
  if (auto hook = g_hook.load()) hook(p);
  throw p;
}

}  // namespace orvane
