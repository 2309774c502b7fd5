#pragma once
// Broken invariants of the engine: conditions its callers guarantee, so reaching one is a programming error.

#include <stdexcept>
#include <string>

namespace ombreldb {

// Thrown when a caller breaks a precondition that every engine caller checks first (vector lengths, empty
// vectors). It ends the calling task; nothing inside the engine catches it.
class InvariantViolation : public std::logic_error {
 public:
  explicit InvariantViolation(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] inline void broken_invariant(const std::string& message) { throw InvariantViolation(message); }

}  // namespace ombreldb
