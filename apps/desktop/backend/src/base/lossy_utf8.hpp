#pragma once
// Bytes from outside (web pages, vendor replies, request paths) as valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart
// (the Unicode and WHATWG convention): "a\xE2\x82b" gives "a\uFFFDb", "\xFF\xFE" two U+FFFD.
// Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);
// The same with one U+FFFD for every byte that does not start a well-formed sequence: "a\xE2\x82b"
// gives "a\uFFFD\uFFFDb". The web view and vendor replies have always been repaired this way.
std::string lossy_utf8_per_byte(std::string_view bytes);
// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// `pos` moved back to the first byte of the character it falls in (at most `bytes.size()`).
std::size_t utf8_boundary_at_or_before(std::string_view bytes, std::size_t pos);
// `pos` moved forward past the continuation bytes of the character it falls in.
std::size_t utf8_boundary_at_or_after(std::string_view bytes, std::size_t pos);

}  // namespace orvane
