/*
 * Maps site ids to collection names and rejects ids of another form; collection_name itself checks
 * nothing, so callers run is_site_id or check_site_id first.
 */
#include "vector/collection_name.hpp"

#include <fmt/format.h>

namespace orvane::vector {

namespace {

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string collection_name(std::string_view site_id) {
  std::string name = "chunks_";
  name.reserve(name.size() + site_id.size());
  // Accepted ids hold no '_' of their own, so two different ids cannot end up with the same name.
  for (char c : site_id) name.push_back(c == '-' ? '_' : c);
  return name;
}

bool is_site_id(std::string_view id) {
  // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : !lower_hex(id[i])) return false;
  }
  // The length test above keeps positions 14 and 19 in range.
  if (id[14] != '4') return false;
  const char variant = id[19];
  return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

AppResult<void> check_site_id(std::string_view site_id) {
  if (is_site_id(site_id)) return {};
  return tl::unexpected(AppError::validation(fmt::format("Invalid site id {:?}: expected a site id made by the application (UUID)", site_id)));
}

}  // namespace orvane::vector
