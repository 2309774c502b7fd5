#pragma once
// Unicode-aware helpers over UTF-8 text (ICU): White_Space trimming, word counting and full
// lower-case mapping. Ill-formed UTF-8 bytes count as ordinary (non-space) characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::text {

// `s` without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view s);
// Removes leading White_Space characters only.
std::string_view trim_leading_white_space(std::string_view s);
// True when `s` holds nothing but White_Space characters (or is empty).
bool is_blank(std::string_view s);
// Number of maximal runs of non-White_Space characters.
std::size_t count_words(std::string_view s);
// Full Unicode lower-case mapping of the whole text, locale-independent and context-sensitive:
// "ΟΔΟΣ" gives "οδος" (final sigma), "İ" gives "i̇", "ß" stays. Ill-formed bytes pass unchanged.
std::string to_lower(std::string_view s);
// Appends the UTF-8 bytes of code point `cp` (at most 0x10FFFF) to `out`, as given: the caller decides what
// stands for NUL or a surrogate.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace orvane::text
