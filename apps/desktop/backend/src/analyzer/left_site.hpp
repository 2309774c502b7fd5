#pragma once
// What the user is told of a suggestion whose source or target left the public site: one text for its row,
// the preview and both apply roads.
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"

namespace orvane {

using LinkEnd = WithdrawnEnd;

// Why no link may be written when the post at `end` of it (of `type`, "page" or any other for a post) has left
// the public site: WordPress no longer publishes it, or (`is_protected`) serves it behind a password. The stored
// row and the live read alike.
std::string left_site_refusal(LinkEnd end, std::string_view type, bool is_protected);

// left_site_refusal of the post at the end `withdrawal` names, of `source_type` or `target_type`.
std::string withdrawal_text(const Withdrawal& withdrawal, std::string_view source_type, std::string_view target_type);

// Why no link may be written when the post at `end` (of `type`) was left out of a complete crawl's listings and
// its read by id gave `answer` instead of WordPress's word on it.
std::string unchecked_refusal(LinkEnd end, std::string_view type, std::string_view answer);

// Why no link may be written when `source` or `target` does not takes_part; none when both do. The first that
// left the site (unpublished or protected, source first) is told with left_site_refusal, whatever password it
// had before; else the first left unchecked with unchecked_refusal.
std::optional<std::string> part_refusal(const Post& source, const Post& target);

}  // namespace orvane
