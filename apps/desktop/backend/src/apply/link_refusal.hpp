#pragma once
// The checks the preview and both apply roads run before they show or send a link: both posts must still
// take part (published, no password: part_refusal, analyzer/left_site.hpp), the opportunity's target must be
// an address of its site and its keyword plain text (analyzer/link_target_check.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/left_site.hpp"
#include "base/app_error.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"

namespace orvane {

// Why the link of `opportunity` to `target` may not be written into the site whose address is
// `site_base_url` (empty when the site is unknown: then only its permalinks' host counts); none when
// it may. Reads the site's permalinks. Error: "Database error: {}".
TextResult<std::optional<std::string>> link_refusal(DbConnection& db, const Opportunity& opportunity, const Post& target,
                                                    std::string_view site_base_url);

}  // namespace orvane
