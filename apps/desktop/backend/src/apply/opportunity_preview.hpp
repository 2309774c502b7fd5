#pragma once
// What applying an opportunity would do to its source post, shown before the user applies it.
#include <cstddef>
#include <string_view>

#include "base/app_error.hpp"
#include "replies/opportunity_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane {

inline constexpr std::size_t kPreviewWindow = 100;

// The link as the content road would insert it into the source post's HTML as last crawled; writes
// nothing. The preview itself carries in `error` a link the apply would refuse (apply/link_refusal.hpp),
// a page-builder source, and insertion failures. Errors: "Opportunity not found", "Source post not
// found", "Target post not found", "Database error: {}".
TextResult<OpportunityPreview> preview_opportunity_apply(DbConnection& db, std::string_view opportunity_id);

}  // namespace orvane
