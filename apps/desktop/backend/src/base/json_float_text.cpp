/*
 * Turns a double into JSON number text in two stages: the standard library finds the shortest
 * digits that round-trip, then those digits are laid out afresh in plain or exponent form. The
 * appending function does the work, and the returning one wraps it around a new string.
 */
#include "base/json_float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace orvane {

namespace {

// nlohmann's layout of a double with digits `digits` and decimal point position `n`
// (value = 0.digits × 10^n): plain between 1e-4 and 1e15, else d.ddde±XX.
void lay_out_float(bool negative, std::string_view digits, int n, std::string& out) {
  constexpr int kMinExp = -4;
  constexpr int kMaxExp = 15;
  const int k = static_cast<int>(digits.size());
  if (negative) out += '-';
  // A whole number keeps a ".0" so it still reads as a float: digits "12" with n = 4 give
  // "1200.0".
  if (k <= n && n <= kMaxExp) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (kMinExp < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    const int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    const int magnitude = std::abs(e);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
}

}  // namespace

void append_json_float(double value, std::string& out) {
  // This must come first: to_chars writes infinities and NaN without the exponent that the split
  // below relies on.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Scientific to_chars gives the shortest digits that round-trip: "-d.ddde±XX".
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const auto exp_text = text.substr(e_at + 1);
  // from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  // Putting the point before the first digit raises the exponent by one: 8.5e-01 becomes "85" with
  // n = 0, laid out as "0.85".
  lay_out_float(negative, digits, exponent + 1, out);
}

std::string json_float_text(double value) {
  std::string out;
  append_json_float(value, out);
  return out;
}

}  // namespace orvane
