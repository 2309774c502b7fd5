#pragma once
// ASCII-only case and white space, for protocol text (header names, schemes, level words, hosts'
// ASCII letters). Bytes from 0x80 up pass unchanged, so UTF-8 text stays valid.
#include <string>
#include <string_view>

namespace orvane {

// 'A'..'Z' mapped to 'a'..'z'.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Equal when compared with ASCII letters folded to lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// Space, tab, line feed, vertical tab, form feed or carriage return.
bool is_ascii_space(char c);
// `text` without leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view text);

}  // namespace orvane
