/*
 * Repairs, checks and measures UTF-8 by walking a byte string one sequence at a time. One
 * classifier reports how many bytes to take and whether they are well-formed; both repairs and the
 * validity check advance by its answer, so they agree on what is ill-formed. The boundary helpers
 * only look for continuation bytes and validate nothing.
 */
#include "base/lossy_utf8.hpp"

#include <algorithm>

namespace orvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct Step {
  std::size_t length;  // bytes taken, at least 1
  bool valid;          // false: the bytes taken are one maximal ill-formed subpart
};

// One character at `i` by the table of well-formed byte sequences (Unicode 3.9, table 3-7).
Step next_sequence(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Narrowing the second byte rejects overlong forms (E0 80, F0 80), surrogates (ED A0) and
    // values above U+10FFFF (F4 90).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 and F5 to FF can start no character.
    return {1, false};
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k, ++taken) {
    if (i + taken >= s.size()) return {taken, false};
    const auto b = static_cast<unsigned char>(s[i + taken]);
    const unsigned char lo = k == 0 ? low : 0x80;
    const unsigned char hi = k == 0 ? high : 0xBF;
    // The offending byte is not taken, since it may start the next character: E2 82 62 gives a
    // step of 2, and 62 is then read as "b".
    if (b < lo || b > hi) return {taken, false};
  }
  return {taken, true};
}

// `bytes` with U+FFFD for each maximal ill-formed subpart, or for each of its bytes.
std::string repaired(std::string_view bytes, bool per_byte) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = next_sequence(bytes, i);
    if (step.valid) {
      out.append(bytes.substr(i, step.length));
      i += step.length;
    } else {
      out += kReplacement;
      // Stepping by 1 makes the 82 of E2 82 a lead byte of its own, which earns a second U+FFFD.
      i += per_byte ? 1 : step.length;
    }
  }
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) { return repaired(bytes, false); }

std::string lossy_utf8_per_byte(std::string_view bytes) { return repaired(bytes, true); }

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = next_sequence(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::size_t utf8_boundary_at_or_before(std::string_view bytes, std::size_t pos) {
  // Also keeps the loop below from reading past the end.
  if (pos >= bytes.size()) return bytes.size();
  while (pos > 0 && is_continuation(bytes[pos])) --pos;
  return pos;
}

std::size_t utf8_boundary_at_or_after(std::string_view bytes, std::size_t pos) {
  while (pos < bytes.size() && is_continuation(bytes[pos])) ++pos;
  return std::min(pos, bytes.size());
}

}  // namespace orvane
