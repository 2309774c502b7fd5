#pragma once
// What applying an opportunity would do to its source post, shown before the user applies it.
#include <cstddef>
#include <string_view>

#include "base/app_error.hpp"
#include "replies/opportunity_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane {

inline constexpr std::size_t kPreviewWindow = 100;

// The link as the content road would place it into the source post's content as last crawled (the
// stored pair: its editable form where the crawl kept one, else the rendered HTML as both), the
// excerpts being of the editable form; writes nothing. Apply writes only at this place (the same bytes
// within kPreviewWindow around it). The preview itself carries in `error` a link the apply would refuse
// (apply/link_refusal.hpp), a page-builder source, and insertion failures. Errors: "Opportunity not
// found", "Source post not found", "Target post not found", "Database error: {}".
TextResult<OpportunityPreview> preview_opportunity_apply(DbConnection& db, std::string_view opportunity_id);

}  // namespace orvane
