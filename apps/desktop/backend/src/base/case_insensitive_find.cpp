/*
 * Lower-cases keyword and text one character at a time, searches the lowered bytes, and maps each
 * hit back to the source through two parallel offset tables. Both public functions go through
 * find_matches and differ only in the limit. Keyword and text must keep sharing append_lower, or
 * the same character could fold differently on the two sides.
 */
#include "base/case_insensitive_find.hpp"

#include <algorithm>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orvane {

namespace {

// The text lower-cased character by character, with where each character's form starts in both texts.
struct LoweredText {
  std::string lowered;
  std::vector<std::size_t> lowered_start;  // per character, plus one entry for the end
  std::vector<std::size_t> source_start;   // per character, plus one entry for the end
};

void append_lower(std::string& out, std::string_view text, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    ++i;
    return;
  }
  const std::size_t start = i;
  auto pos = static_cast<int32_t>(i);
  UChar32 cp;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), cp);
  i = static_cast<std::size_t>(pos);
  // Ill-formed bytes are copied as they stand, so they match only themselves and the offset tables
  // stay in step.
  if (cp < 0) {
    out.append(text.substr(start, i - start));
    return;
  }
  icu::UnicodeString one(cp);
  // The root locale keeps results independent of the system language; Turkish rules would turn "İ"
  // into a plain "i".
  one.toLower(icu::Locale::getRoot());
  one.toUTF8String(out);
}

LoweredText lower_by_character(std::string_view text) {
  LoweredText out;
  out.lowered.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    out.lowered_start.push_back(out.lowered.size());
    out.source_start.push_back(i);
    append_lower(out.lowered, text, i);
  }
  // Without these closing entries a match that ends at the end of the text would find no character
  // index and be dropped.
  out.lowered_start.push_back(out.lowered.size());
  out.source_start.push_back(text.size());
  return out;
}

std::string lower_keyword(std::string_view keyword) {
  std::string out;
  std::size_t i = 0;
  while (i < keyword.size()) append_lower(out, keyword, i);
  return out;
}

// Index of the character whose lowered form starts at `offset`, or none when `offset` falls inside one.
std::optional<std::size_t> character_at(const std::vector<std::size_t>& starts, std::size_t offset) {
  // The binary search relies on the starts being in ascending order, as lower_by_character pushes
  // them.
  auto it = std::lower_bound(starts.begin(), starts.end(), offset);
  if (it == starts.end() || *it != offset) return std::nullopt;
  return static_cast<std::size_t>(it - starts.begin());
}

std::vector<TextSpan> find_matches(std::string_view text, std::string_view keyword, std::size_t limit) {
  std::vector<TextSpan> matches;
  if (keyword.empty() || text.empty()) return matches;
  const std::string needle = lower_keyword(keyword);
  if (needle.empty()) return matches;
  const LoweredText hay = lower_by_character(text);
  std::size_t from = 0;
  while (from <= hay.lowered.size()) {
    const auto at = hay.lowered.find(needle, from);
    if (at == std::string::npos) break;
    const auto first = character_at(hay.lowered_start, at);
    const auto last = character_at(hay.lowered_start, at + needle.size());
    // The hit starts or ends inside a character's lowered form. Searching "i" in "İ" hits byte 0
    // of a three-byte form, but its end, 1, is not among the starts {0, 3}, so the search resumes
    // one byte later.
    if (!first || !last) {
      from = at + 1;
      continue;
    }
    // For "x" in "İx" the lowered starts are {0, 3, 4} and the source starts {0, 2, 3}, so the hit
    // at 3 to 4 becomes the span 2 to 3.
    matches.push_back({hay.source_start[*first], hay.source_start[*last]});
    if (matches.size() >= limit) break;
    from = at + needle.size();
  }
  return matches;
}

}  // namespace

std::vector<TextSpan> find_all_case_insensitive(std::string_view text, std::string_view keyword) {
  return find_matches(text, keyword, static_cast<std::size_t>(-1));
}

std::optional<TextSpan> find_first_case_insensitive(std::string_view text, std::string_view keyword) {
  auto first = find_matches(text, keyword, 1);
  if (first.empty()) return std::nullopt;
  return first.front();
}

}  // namespace orvane
