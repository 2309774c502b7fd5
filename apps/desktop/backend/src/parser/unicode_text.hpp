#pragma once
// Unicode-aware helpers over UTF-8 text: White_Space trimming, word counting, lower-casing.
// Invalid UTF-8 bytes are treated as ordinary (non-space) characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::text {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view s);
// Removes leading White_Space characters only.
std::string_view trim_leading_white_space(std::string_view s);
// True when `s` holds nothing but White_Space characters (or is empty).
bool is_blank(std::string_view s);
// Number of maximal runs of non-White_Space characters.
std::size_t count_words(std::string_view s);
// Full Unicode lower-case mapping (locale-independent).
std::string to_lower(std::string_view s);

}  // namespace orvane::text
