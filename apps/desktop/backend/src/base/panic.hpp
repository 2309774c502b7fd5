#pragma once
// A broken invariant ends the current task. Every task boundary catches `Panic`,
// logs "PANIC at {}: {}" and lets RAII (job guards, the database guard) clean up.
#include <source_location>
#include <stdexcept>
#include <string>

namespace orvane {

class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }
  // "file:line:column"
  std::string location() const;

 private:
  std::source_location where_;
};

// Records the message through the panic hook, then throws `Panic`.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// Installed by the logging set-up; called once per panic before it is thrown.
using PanicHook = void (*)(const Panic&);
void set_panic_hook(PanicHook hook);

}  // namespace orvane
