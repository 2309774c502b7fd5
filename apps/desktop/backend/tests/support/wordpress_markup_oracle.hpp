#pragma once
// The tests' own reading of where WordPress markup stands in a document and of what an inline style hides,
// written the simple way and apart from the link inserter's, so the property test and the fuzz target check
// the inserter against it.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace orvane::test_support {

// The byte length of the UTF-8 white space character beyond ASCII at `i` (Unicode's White_Space), or 0.
inline std::size_t unicode_space(std::string_view doc, std::size_t i) {
  if (static_cast<unsigned char>(doc[i]) < 0x80) return 0;
  int32_t end = static_cast<int32_t>(i);
  UChar32 cp;
  U8_NEXT(reinterpret_cast<const uint8_t*>(doc.data()), end, static_cast<int32_t>(doc.size()), cp);
  return cp >= 0 && u_isUWhiteSpace(cp) ? static_cast<std::size_t>(end) - i : 0;
}

// Whether bytes [s, e) touch a tag of one of the shortcode `names` ("[name" where no ASCII word character or
// '-' follows the name, up to the first ']'; "[/name]"), the content such a tag encloses (up to the first
// "[/name]" after it, unless it ends in "/]"), or a word between ASCII blanks, tag and square brackets and
// Unicode spaces that holds "://", begins with "www." or has two '/' or more. With no names, every bracket
// is prose.
inline bool in_wordpress_markup(std::string_view doc, std::size_t s, std::size_t e,
                                const std::vector<std::string>& names = {}) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  for (const std::string& name : names) {
    const std::string open = "[" + name;
    const std::string closer = "[/" + name + "]";
    for (std::size_t at = doc.find(closer); at != std::string_view::npos; at = doc.find(closer, at + 1))
      if (at < e && s < at + closer.size()) return true;
    for (std::size_t at = doc.find(open); at != std::string_view::npos; at = doc.find(open, at + 1)) {
      const std::size_t after = at + open.size();
      if (after >= doc.size() || word(doc[after])) continue;
      const std::size_t close = doc.find(']', after);
      if (close == std::string_view::npos) break;
      if (at < e && s <= close) return true;
      if (doc[close - 1] == '/') continue;
      const std::size_t end = doc.find(closer, close);
      if (end != std::string_view::npos && at < e && s < end) return true;
    }
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= doc.size();) {
    std::size_t gap = 1;
    if (i < doc.size() && (doc[i] == '\0' || !std::strchr(" \t\n\r\f\v<>[]", doc[i]))) gap = unicode_space(doc, i);
    if (gap == 0) {
      ++i;
      continue;
    }
    const std::string_view w = doc.substr(start, i - start);
    const bool address = w.find("://") != std::string_view::npos || w.substr(0, 4) == "www." ||
                         std::count(w.begin(), w.end(), '/') >= 2;
    if (address && start < e && s < i) return true;
    i += gap;
    start = i;
  }
  return false;
}

// Whether an inline style plainly hides its element: a declaration, blanks and letter case aside, of
// display:none, visibility:hidden or collapse, opacity of zero or a font-size of zero. A style with
// comments, escapes, strings or functions is not read at all.
inline bool hidden_by_inline_style(std::string_view style) {
  if (style.find_first_of("'\"\\(") != std::string_view::npos || style.find("/*") != std::string_view::npos)
    return false;
  // Blanks separate tokens: "col lapse" is no "collapse". Runs become one blank, dropped beside ':', ';' and '!'.
  std::string css;
  for (char c : style) {
    const bool blank = std::isspace(static_cast<unsigned char>(c));
    if (blank && (css.empty() || css.back() == ' ' || css.back() == ':' || css.back() == ';' || css.back() == '!'))
      continue;
    if (!blank && (c == ':' || c == ';' || c == '!') && !css.empty() && css.back() == ' ') css.pop_back();
    css += blank ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!css.empty() && css.back() == ' ') css.pop_back();
  const auto zero = [](std::string_view v, bool unit) {
    std::size_t k = 0;
    if (k < v.size() && v[k] == '+') ++k;
    const std::size_t digits = k;
    while (k < v.size() && (v[k] == '0' || v[k] == '.')) ++k;
    if (k == digits || v.substr(digits, k - digits).find_first_of('0') == std::string_view::npos) return false;
    if (std::count(v.begin() + static_cast<std::ptrdiff_t>(digits), v.begin() + static_cast<std::ptrdiff_t>(k), '.') > 1)
      return false;
    const std::string_view rest = v.substr(k);
    return rest.empty() || rest == "%" ||
           (unit && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
  };
  std::size_t from = 0;
  while (from <= css.size()) {
    std::size_t end = css.find(';', from);
    if (end == std::string::npos) end = css.size();
    std::string_view declaration = std::string_view(css).substr(from, end - from);
    if (declaration.size() > 10 && declaration.substr(declaration.size() - 10) == "!important")
      declaration.remove_suffix(10);
    const std::size_t colon = declaration.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = declaration.substr(0, colon);
      const std::string_view value = declaration.substr(colon + 1);
      if ((name == "display" && value == "none") ||
          (name == "visibility" && (value == "hidden" || value == "collapse")) ||
          (name == "opacity" && zero(value, false)) || (name == "font-size" && zero(value, true)))
        return true;
    }
    from = end + 1;
  }
  return false;
}

}  // namespace orvane::test_support
