#pragma once
// The crawl: every published post and page of one site into tables `posts` and `existing_links`,
// the companion plugin's capabilities into the site's cache, page-builder text for thin items.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "replies/site_replies.hpp"
#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "wordpress/client.hpp"

namespace orvane {

// "elementor", "wpbakery", "bricks", "beaver" (exactly); absent for any other name.
std::optional<std::string> normalize_builder_type(std::string_view builder);

// Runs the whole crawl of `site_id`, reporting phase "crawling" through `reporter`. Every published item
// is stored; items are listed in the edit context, so the row of each item the password's user may edit
// keeps the editable content beside the rendered HTML, while the others are stored as readers see them
// and marked `view_only` (one warning per listing in the log; the result's `view_only_items`). An item
// listed twice (the listing shifted between two pages) is stored as last listed and counted once. A password WordPress does not take fails
// the crawl with the authentication text. A password-protected item is stored without any text, and what
// processing made of its text before (Markdown, clean text, chunks, embeddings) is removed. Once every listing
// completed, a stored item none of them held is read by its id: one WordPress itself says it no longer
// publishes is marked `unpublished` (its row kept, its chunks removed); one it still publishes stays as it was;
// one whose read fails keeps its row and suggestions but is marked `unchecked` with the answer, taking no part
// until a listing holds it or a read settles it (the result's `unchecked_notice` tells the failures). Suggestions
// still pending or approved from or towards an item now unpublished or protected are withdrawn with their status
// kept (the result's `approved_withdrawn` and `withdrawal_notice`); an item that takes part again gets them back
// (`approved_returned`, `returned_notice`). Blocks the calling
// worker on the network and the pauses between listing pages; holds no lock across either.
// Each listing page is stored with its items' links as one transaction when it arrives, so memory
// holds one page and the permalink index, never the whole site. A page that cannot be stored keeps
// its rows as they were and ends the crawl with "Database error: {}"; the pages before it stay.
// `client_options` serves tests (pauses, time-out); the callers pass the defaults.
// Why nothing can be linked when the password's user (`username`) may edit none of the site's `items`
// published posts and pages, and what to do.
std::string nothing_editable_message(std::string_view username, std::int32_t items);

TextResult<CrawlResult> crawl_site_content(AppState& state, std::string_view site_id, ProgressReporter& reporter,
                                           const WpClientOptions& client_options = {});

}  // namespace orvane
