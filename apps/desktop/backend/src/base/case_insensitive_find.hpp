#pragma once
// Case-insensitive search that reports positions in the searched text itself, never in a lower-cased copy.
//
// A match is a run of whole characters of the text, starting on a character boundary, whose lower-case
// forms (ICU's full lower-case mapping, character by character) put together equal the lower-case form of
// the keyword. Lower-casing can change a character's length ("İ" becomes "i" and a combining dot), so the
// byte positions of a match in the text generally differ from those in a lower-cased copy. Bytes that are
// not valid UTF-8 count as characters of their own that lower-case to themselves.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane {

struct TextSpan {
  std::size_t start = 0;  // byte position in the text
  std::size_t end = 0;    // one past the last byte

  bool operator==(const TextSpan&) const = default;
};

// Every match, leftmost first; after a match the search goes on from its end. None for an empty keyword.
std::vector<TextSpan> find_all_case_insensitive(std::string_view text, std::string_view keyword);
// The leftmost match, or none.
std::optional<TextSpan> find_first_case_insensitive(std::string_view text, std::string_view keyword);

}  // namespace orvane
