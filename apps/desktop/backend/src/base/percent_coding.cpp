/*
 * Converts between raw bytes and "%XY" escapes, one byte at a time and without regard to character
 * encoding. Decoding asks one helper at each position whether a full escape starts there, and
 * copies the character if not.
 */
#include "base/percent_coding.hpp"

namespace orvane {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_url_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // A negative char would make the shift below index outside the digit table; as unsigned, E9
    // gives digits E and 9.
    const auto c = static_cast<unsigned char>(ch);
    if (is_url_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    }
  }
  return out;
}

std::optional<unsigned char> percent_escape_at(std::string_view text, std::size_t i) {
  // The first test keeps the subtraction from wrapping around.
  if (i >= text.size() || text.size() - i < 3 || text[i] != '%') return std::nullopt;
  const int hi = hex_value(text[i + 1]);
  const int lo = hex_value(text[i + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned char>(hi * 16 + lo);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (auto byte = percent_escape_at(text, i)) {
      out += static_cast<char>(*byte);
      // The loop adds the third step. Decoded bytes are not scanned again: "%2541" gives "%41",
      // not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace orvane
