/*
 * Walks UTF-8 text one code point at a time to trim White_Space and count words, and also
 * lower-cases text and encodes code points. Trimming and counting share one decoder and one space
 * test; the trimmed results are views into the caller's buffer and live no longer than it does.
 * Lower-casing hands the whole text to ICU unless every byte is ASCII.
 */
#include "base/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/panic.hpp"

namespace orvane::text {

namespace {

// Decodes the code point at `i` and advances `i`; ill-formed bytes yield a negative value.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    ++i;
    return byte;
  }
  UChar32 c;
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  // U8_NEXT works on 32-bit offsets: look at a window of at most four bytes from `i`.
  const auto window = static_cast<int32_t>(std::min<std::size_t>(4, s.size() - i));
  int32_t pos = 0;
  U8_NEXT(data + i, pos, window, c);
  // U8_NEXT moves `pos` by at least one byte even on ill-formed input, so the loops below come to
  // an end.
  i += static_cast<std::size_t>(pos);
  return c;
}

// ASCII White_Space is tab to carriage return and the space; the rest asks ICU.
bool is_space(UChar32 c) {
  // A negative value from ill-formed bytes also takes this branch and matches nothing, so it
  // counts as non-space.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(c);
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // `end` follows the last non-space character seen: for " a b " it goes 1, 2, 4, and bytes 1 to 3
  // remain. In an all-space text `begin` is already at the end, so the result is empty.
  std::size_t i = begin;
  while (i < s.size()) {
    UChar32 c = next_code_point(s, i);
    if (!is_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string_view trim_leading_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  return s.substr(begin);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < s.size()) {
    bool space = is_space(next_code_point(s, i));
    // A word counts at its first character, so trailing space adds nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) ascii = false;
  std::string out;
  if (ascii) {
    out.assign(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // ICU takes the length as int32_t, which the cast below could not hold for a longer text. ASCII
  // text has already returned and has no such limit.
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) panic("text too long to lower-case");
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian rules; Final_Sigma still applies.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
  if (U_FAILURE(status)) panic(std::string("lower-casing failed: ") + u_errorName(status));
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC gives E2 82 AC: the top four bits go into the E0 lead byte, then two groups of six
    // bits into 80 bytes.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace orvane::text
