#pragma once
// Whether a link in a source post's live content points at an opportunity's target. It is the reading
// the crawl gives every link it stores (wp::PermalinkIndex over the site's address and its permalinks),
// so every spelling of the target's address that the crawl files under the target counts, and no other.
#include <functional>
#include <string_view>

#include "base/app_error.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/posts.hpp"

namespace orvane {

using LinkTargetMatcher = std::function<bool(std::string_view href)>;

// A matcher given each link's href as parsed (character references decoded), found in `source`, that
// tells whether it points at `target`. Reads the site's permalinks. Error: "Database error: {}".
TextResult<LinkTargetMatcher> target_address_matcher(DbConnection& db, std::string_view site_base_url,
                                                     const Post& source, const Post& target);

}  // namespace orvane
