/*
 * Trims, counts words in and lower-cases UTF-8 text with ICU. The trimming and counting functions
 * step through the bytes with one shared decoder, so they agree on what a space is: the Unicode
 * White_Space property, with malformed bytes taken as ordinary text. The trimming functions return
 * views into the caller's string, which must outlive them.
 */
#include "parser/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orvane::text {

namespace {

// Decodes the code point at `i` and advances `i`; malformed bytes yield a negative value.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_code_point(s, next))) break;
    begin = next;
  }
  // `end` moves past each character that is not a space, so one forward pass drops the trailing
  // spaces: for "a b " it stops at 3. All-space input leaves it at `begin`, giving an empty view.
  std::size_t end = begin;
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
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

}  // namespace orvane::text
