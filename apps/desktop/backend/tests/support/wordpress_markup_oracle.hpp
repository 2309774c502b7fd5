#pragma once
// The tests' own reading of where WordPress markup stands in a document, written the simple way and apart
// from the link inserter's, so the property test and the fuzz target check the inserter against it.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane::test_support {

// The byte length of the UTF-8 white space character beyond ASCII at `i` (Unicode's White_Space), or 0.
inline std::size_t unicode_space(std::string_view doc, std::size_t i) {
  static const char* const kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (const char* space : kSpaces)
    if (doc.substr(i, std::strlen(space)) == space) return std::strlen(space);
  return 0;
}

// Whether bytes [s, e) touch a shortcode tag ('[', a name of anything but "&/<>[]=", blanks and controls, and
// whatever up to the first ']'), the content it encloses (up to the first "[/name]" after it, unless it ends in
// "/]"), or a word between ASCII blanks, brackets and Unicode spaces that holds "://", begins with "www."
// or has two '/' or more.
inline bool in_wordpress_markup(std::string_view doc, std::size_t s, std::size_t e) {
  const auto name_char = [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && !std::strchr("&/<>[]=", c);
  };
  for (std::size_t open = doc.find('['); open != std::string_view::npos; open = doc.find('[', open + 1)) {
    std::size_t p = open + 1;
    const bool closing = p < doc.size() && doc[p] == '/';
    if (closing) ++p;
    const std::size_t name = p;
    // A no-break space ends the name WordPress matches, though a registered name may hold one.
    while (p < doc.size() && name_char(doc[p]) && doc.substr(p, 2) != "\xC2\xA0") ++p;
    if (p == name || p >= doc.size()) continue;
    const std::size_t close = doc.find(']', p);
    if (close == std::string_view::npos) break;
    if (open < e && s <= close) return true;
    if (!closing && doc[close - 1] != '/') {
      const std::string closer = "[/" + std::string(doc.substr(name, p - name)) + "]";
      const std::size_t end = doc.find(closer, close);
      if (end != std::string_view::npos && open < e && s < end) return true;
    }
  }
  std::size_t word = 0;
  for (std::size_t i = 0; i <= doc.size();) {
    std::size_t gap = 1;
    if (i < doc.size() && (doc[i] == '\0' || !std::strchr(" \t\n\r\f\v<>", doc[i]))) gap = unicode_space(doc, i);
    if (gap == 0) {
      ++i;
      continue;
    }
    const std::string_view w = doc.substr(word, i - word);
    const bool address = w.find("://") != std::string_view::npos || w.substr(0, 4) == "www." ||
                         std::count(w.begin(), w.end(), '/') >= 2;
    if (address && word < e && s < i) return true;
    i += gap;
    word = i;
  }
  return false;
}

}  // namespace orvane::test_support
