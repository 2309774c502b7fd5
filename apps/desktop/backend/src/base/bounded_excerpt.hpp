#pragma once
// Values echoed into error texts and log lines (an argument, a remote reply body) can be
// arbitrarily long: they go in as a bounded excerpt that still says how long the whole was.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// The limit for a remote body or an echoed value in an error text.
inline constexpr std::size_t kExcerptLimit = 2048;

// `text` itself when it holds at most `limit` bytes; otherwise its first `limit` bytes (cut back to
// a UTF-8 character boundary) followed by "... ({n} bytes in all)" with the whole length.
std::string bounded_excerpt(std::string_view text, std::size_t limit = kExcerptLimit);

}  // namespace orvane
