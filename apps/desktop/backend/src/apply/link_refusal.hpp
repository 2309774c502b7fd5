#pragma once
// The checks the preview and both apply roads run before they show or send a link: both posts must still
// take part (published, no password), the opportunity's target must be an address of its site and its
// keyword plain text (analyzer/link_target_check.hpp).
#include <optional>
#include <string>
#include <string_view>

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

enum class LinkEnd { Source, Target };

// Why no link may be written when the post at `end` of it (of `type`) has left the public site: WordPress
// no longer publishes it, or (`is_protected`) serves it behind a password. The stored row and the live
// read alike.
std::string left_site_refusal(LinkEnd end, std::string_view type, bool is_protected);

// left_site_refusal for the first of `source` and `target` that does not takes_part; none when both do.
// Told before any other reason: a post that left the site since the suggestion was made may have lost
// its text (the keyword with it), and the suggestion its status.
std::optional<std::string> part_refusal(const Post& source, const Post& target);

}  // namespace orvane
