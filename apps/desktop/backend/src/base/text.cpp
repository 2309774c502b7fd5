#include "base/text.hpp"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orvane {

namespace {

// The full lower-case form of `text`, with the original byte offset of each byte of the result.
struct Lowered {
  std::string text;
  std::vector<std::size_t> origin;  // origin[i]: start of the source character of text[i]
  std::vector<std::size_t> origin_end;  // end of that source character
};

Lowered lower_with_offsets(std::string_view s) {
  Lowered out;
  out.text.reserve(s.size());
  out.origin.reserve(s.size());
  out.origin_end.reserve(s.size());
  std::size_t i = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (i < s.size()) {
    auto start = i;
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string piece;
    if (c < 0x80) {
      piece.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
    } else {
      int32_t pos = static_cast<int32_t>(i);
      UChar32 cp;
      U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, len, cp);
      i = static_cast<std::size_t>(pos);
      if (cp < 0) {
        piece.assign(s.substr(start, i - start));
      } else {
        icu::UnicodeString u(cp);
        u.toLower(icu::Locale::getRoot());
        u.toUTF8String(piece);
      }
    }
    for (char b : piece) {
      out.text.push_back(b);
      out.origin.push_back(start);
      out.origin_end.push_back(i);
    }
  }
  return out;
}

std::size_t back_to_boundary(std::string_view s, std::size_t pos) {
  if (pos > s.size()) pos = s.size();
  while (pos > 0 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::size_t forward_to_boundary(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

std::string wrap(std::string_view cut) {
  std::string out = "...";
  out.append(trim_unicode_whitespace(cut));
  out.append("...");
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view text) { return lower_with_offsets(text).text; }

std::string_view trim_unicode_whitespace(std::string_view s) {
  const auto* data = reinterpret_cast<const uint8_t*>(s.data());
  int32_t begin = 0;
  const auto len = static_cast<int32_t>(s.size());
  while (begin < len) {
    int32_t next = begin;
    UChar32 cp;
    U8_NEXT(data, next, len, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 cp;
    U8_PREV(data, 0, prev, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::pair<std::size_t, std::size_t>> find_keyword_case_insensitive(std::string_view text,
                                                                                 std::string_view keyword) {
  if (keyword.empty()) return std::nullopt;
  auto lowered = lower_with_offsets(text);
  auto needle = to_lower_unicode(keyword);
  auto at = lowered.text.find(needle);
  if (at == std::string::npos) return std::nullopt;
  std::size_t s = lowered.origin[at];
  std::size_t e = lowered.origin_end[at + needle.size() - 1];
  return std::make_pair(s, e);
}

std::optional<std::string> extract_keyword_context(std::string_view text, std::string_view keyword,
                                                   std::size_t window) {
  auto match = find_keyword_case_insensitive(text, keyword);
  if (!match) return std::nullopt;
  const auto [s, e] = *match;

  std::string_view before = text.substr(0, s);
  std::size_t p = 0;
  if (auto blank = before.rfind("\n\n"); blank != std::string_view::npos) {
    p = blank + 2;
  } else if (auto heading = before.rfind("\n#"); heading != std::string_view::npos) {
    std::size_t hash = heading + 1;
    auto newline = text.substr(0, s).find('\n', hash);
    p = newline != std::string_view::npos ? newline + 1 : hash;
  }

  std::string_view after = text.substr(e);
  std::size_t q = text.size();
  if (auto blank = after.find("\n\n"); blank != std::string_view::npos) {
    q = e + blank;
  } else if (auto heading = after.find("\n#"); heading != std::string_view::npos) {
    q = e + heading;
  }

  std::string_view paragraph = text.substr(p, q - p);
  const std::size_t n = paragraph.size();
  if (n > 2 * window) {
    std::size_t rel_s = s - p;
    std::size_t rel_e = e - p;
    std::size_t start = rel_s > window ? rel_s - window : 0;
    std::size_t end = std::min(n, rel_e + window);
    start = back_to_boundary(paragraph, start);
    end = forward_to_boundary(paragraph, end);
    return wrap(paragraph.substr(start, end - start));
  }
  return std::string(trim_unicode_whitespace(paragraph));
}

std::optional<std::string> excerpt_around_keyword(std::string_view text, std::string_view keyword,
                                                  std::size_t window) {
  auto match = find_keyword_case_insensitive(text, keyword);
  if (!match) return std::nullopt;
  const auto [s, e] = *match;
  std::size_t start = s > window ? s - window : 0;
  std::size_t end = std::min(text.size(), e + window);
  start = back_to_boundary(text, start);
  end = forward_to_boundary(text, end);
  return wrap(text.substr(start, end - start));
}

}  // namespace orvane
