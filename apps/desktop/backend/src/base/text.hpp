#pragma once
// Excerpts around the first case-insensitive occurrence of a keyword. Windows are in bytes;
// every cut lands on a UTF-8 character boundary, so results are valid UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// The paragraph holding the keyword (blank lines, else Markdown heading lines, bound it), trimmed;
// when longer than 2 × window, "...{}..." around the keyword instead. None when absent.
std::optional<std::string> extract_keyword_context(std::string_view text, std::string_view keyword,
                                                   std::size_t window);
// "...{}..." with `window` bytes either side of the keyword, trimmed. None when absent.
std::optional<std::string> excerpt_around_keyword(std::string_view text, std::string_view keyword,
                                                  std::size_t window);
// Byte range [start, end) in `text` of the first occurrence of `keyword`, comparing full Unicode
// lower-case forms. None when absent or `keyword` is empty.
std::optional<std::pair<std::size_t, std::size_t>> find_keyword_case_insensitive(std::string_view text,
                                                                                 std::string_view keyword);
// Full Unicode lower-casing (ICU).
std::string to_lower_unicode(std::string_view text);
// Unicode White_Space trimmed at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace orvane
