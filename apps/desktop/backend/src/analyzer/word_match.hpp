#pragma once
// Finding an anchor phrase in a text the way a reader would: letter case ignored through the full
// Unicode lower-case mapping, whole characters only, and only where the phrase stands as words of
// its own ("run" is not found in "running"). Positions refer to the text itself, never to a
// lower-cased copy. WordPress's typographic rewrites and character references count as the plain
// spelling they stand for (typography.hpp): "men's" is found in "men’s" and in "men&#8217;s", and the
// other way round.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::analyzer {

// A byte range [start, end) of a text.
struct TextSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// The occurrences of `keyword` in `text`, leftmost first and without overlap: runs of whole characters
// whose lower-case forms put together equal the keyword's, starting and ending on word boundaries
// (Unicode word segmentation, with dictionaries for scripts written without spaces), both texts compared
// in their folded spelling; a span never splits a character reference or a rewritten character. An empty
// keyword has no occurrence. Invalid UTF-8 bytes count as characters of their own.
std::vector<TextSpan> find_word_occurrences(std::string_view text, std::string_view keyword);

// Whether `find_word_occurrences` finds at least one.
bool contains_word_occurrence(std::string_view text, std::string_view keyword);

// The first of them, if any.
std::optional<TextSpan> first_word_occurrence(std::string_view text, std::string_view keyword);

}  // namespace orvane::analyzer
