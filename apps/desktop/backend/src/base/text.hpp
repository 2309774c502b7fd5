#pragma once
// Excerpts around the first case-insensitive occurrence of a keyword. Windows are in bytes;
// every cut lands on a UTF-8 character boundary, so results are valid UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unicode_text.hpp"

namespace orvane {

// The paragraph holding the keyword (blank lines, else Markdown heading lines, bound it), trimmed;
// when longer than 2 × window, "...{}..." around the keyword instead. None when absent. An empty
// keyword occurs at the start of every text.
std::optional<std::string> extract_keyword_context(std::string_view text, std::string_view keyword,
                                                   std::size_t window);
// The same excerpt around the occurrence at bytes [start, end) of `text` (end at most text.size()).
std::string extract_context_at(std::string_view text, std::size_t start, std::size_t end, std::size_t window);
// "...{}..." with `window` bytes either side of the keyword, trimmed. None when absent; an empty
// keyword occurs at the start of every text.
std::optional<std::string> excerpt_around_keyword(std::string_view text, std::string_view keyword,
                                                  std::size_t window);
// Byte range [start, end) in `text` of the first occurrence of `keyword`, comparing the full
// Unicode lower-case forms of the whole text and of the whole keyword (text::to_lower). The range
// covers whole characters of `text`. An empty keyword gives (0, 0); none when absent.
std::optional<std::pair<std::size_t, std::size_t>> find_keyword_case_insensitive(std::string_view text,
                                                                                 std::string_view keyword);

// `pos` (at most s.size()) moved back, or forward, to the start of the UTF-8 character it falls in.
std::size_t utf8_boundary_before(std::string_view s, std::size_t pos);
std::size_t utf8_boundary_after(std::string_view s, std::size_t pos);

}  // namespace orvane
