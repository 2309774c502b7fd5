#pragma once
// Values echoed into error texts and log lines (an argument, a remote reply body) can be
// arbitrarily long: they go in as a bounded excerpt that still says how long the whole was.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// The limit for a remote body, a model's reply or an echoed value in an error text: those texts end up in
// toasts, job rows and logs, where a few hundred bytes say what went wrong and more only buries it.
inline constexpr std::size_t kExcerptLimit = 300;

// `text` itself when it holds at most `limit` bytes; otherwise its first `limit` bytes (cut back to
// a UTF-8 character boundary) followed by "... ({n} bytes in all)" with the whole length.
std::string bounded_excerpt(std::string_view text, std::size_t limit = kExcerptLimit);

// The same for a text of which only `head`, its start, is at hand (a long body redacted only as far
// as an excerpt can reach, or redacted and so shorter): a head that fits stays whole; otherwise the
// suffix gives `full_size`, the length of the whole.
std::string bounded_excerpt(std::string_view head, std::size_t full_size, std::size_t limit);

}  // namespace orvane
