/*
 * Shortens long text for messages: with limit 5, the six bytes of "abcdé" become "abcd... (6 bytes
 * in all)".
 */
#include "base/bounded_excerpt.hpp"

#include <fmt/format.h>

#include "base/lossy_utf8.hpp"

namespace orvane {

std::string bounded_excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const std::size_t cut = utf8_boundary_at_or_before(text, limit);
  return fmt::format("{}... ({} bytes in all)", text.substr(0, cut), text.size());
}

}  // namespace orvane
