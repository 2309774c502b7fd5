#pragma once
// Timestamps as RFC 3339 text in UTC, the form the program writes wherever it records a time.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// "2026-12-15T23:44:46.123456789+00:00": fraction only as long as needed (none, 3, 6 or 9 digits),
// which keeps texts of one clock comparable as text.
std::string format_rfc3339(std::chrono::system_clock::time_point t);
std::string utc_now_rfc3339();
// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (also a blank instead of "T"); none otherwise.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace orvane
