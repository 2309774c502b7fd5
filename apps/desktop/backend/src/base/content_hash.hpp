#pragma once
// SHA-256 of a text as 64 lower-case hexadecimal digits (posts' and chunks' content_hash).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {
std::string hash_content(std::string_view text);
std::string to_hex(const std::array<std::uint8_t, 32>& digest);
}  // namespace orvane
