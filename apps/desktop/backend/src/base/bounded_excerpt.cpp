#include "base/bounded_excerpt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/lossy_utf8.hpp"

namespace orvane {

std::string bounded_excerpt(std::string_view text, std::size_t limit) {
  return bounded_excerpt(text, text.size(), limit);
}

std::string bounded_excerpt(std::string_view head, std::size_t full_size, std::size_t limit) {
  if (head.size() <= limit) return std::string(head);
  const std::size_t cut = utf8_boundary_at_or_before(head, limit);
  return fmt::format("{}... ({} bytes in all)", head.substr(0, cut), std::max(full_size, head.size()));
}

}  // namespace orvane
