#pragma once
// Percent-encoding of URL parts (RFC 3986 section 2.1).
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// ALPHA, DIGIT, "-", ".", "_" or "~": the characters that never need an escape.
bool is_url_unreserved(unsigned char c);
// Every byte but the unreserved ones as "%XY" with upper-case hex digits, so the result is one
// path segment or query value whatever `bytes` holds.
std::string percent_encode(std::string_view bytes);
// The byte that the escape "%XY" starting at `text[i]` stands for (either letter case); none when
// `text[i]` does not start a complete escape.
std::optional<unsigned char> percent_escape_at(std::string_view text, std::size_t i);
// Every complete escape replaced by its byte; a "%" not followed by two hex digits stays as it is.
// The result is bytes, not necessarily UTF-8 (see lossy_utf8).
std::string percent_decode(std::string_view text);

}  // namespace orvane
