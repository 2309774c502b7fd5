#pragma once
// Writing chosen link opportunities into the WordPress site: the anchor element goes into the source
// post's editable content (read live in the edit context, written back through the REST API, the pages
// endpoint for type "page"), or, for page-builder posts, the companion plugin inserts it. The local writes
// are made after WordPress accepted the link: the opportunity's status "applied" with its time, and on the
// content road the source post's stored pair as WordPress's reply gives it.
//
// The content road places the link on the live pair (raw and rendered, apply/opportunity_preview.hpp reads
// the stored one); the live place must be the stored one (the same bytes within kPreviewWindow around it),
// or the apply is refused as a post changed since the last sync. A source no link may be written into
// (takes_links: view-only, or a row stored without its editable form) is refused on both roads before
// anything is fetched, as its preview is (source_refusal).
//
// A link whose source or target takes part no more (stored unpublished or protected: told first, whatever
// the opportunity's status), whose target is not an address of the site or whose keyword is not plain text
// is refused on both roads before anything is sent (apply/link_refusal.hpp). Before anything is written,
// both ends are read live (the source's edit read carries its status; the target costs one read of its
// status): a source WordPress no longer publishes or serves behind a password, or a target it no longer
// publishes or guards by one, is refused before the next sync finds it, and nothing is written.
//
// A content-road write stays only where the page WordPress answers with shows the link (apply/write_check.hpp):
// otherwise the post is written back at once as it was read, and the opportunity is not applied. Its row keeps
// why (storage/db/opportunity_put_backs.hpp) with what WordPress then held: while the live post holds that, the
// next apply refuses before writing, as the preview does on the stored copy; once it changed, it tries again.
//
// Applies into one post take turns (AppState::post_apply_locks, on both roads, singles and batch items
// alike, through any site row of the same WordPress), so every write starts from the content the
// previous one left; and only a "pending" or "approved" opportunity is applied, so an opportunity
// reaches WordPress at most once. A link already standing in the live content (an earlier apply whose
// status write failed) is recorded, not inserted again, where the page shows it.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "base/app_error.hpp"
#include "replies/opportunity_replies.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "wordpress/client.hpp"

namespace orvane {

inline constexpr const char* kApplyLogTarget = "orvane_lib::commands::apply";
inline constexpr std::chrono::milliseconds kBatchApplyPause{500};

// What tests replace: the pause between batch items and the WordPress client's settings.
struct ApplyEnvironment {
  std::function<void(std::chrono::milliseconds)> pause;  // empty: really sleep
  WpClientOptions client;
};

// Whether the plugin's cached capabilities admit the builder named exactly "elementor", "wpbakery",
// "bricks" or "beaver"; any other name is not supported.
bool plugin_supports_builder(const SitePluginCapabilities& capabilities, std::string_view builder);

// One apply. A result (success or not) for every outcome the user acts on, a refused link included; an error text for a missing
// record or password, a failed storage read, a failed content read ("Failed to fetch current content:
// {}") and a failed status write after WordPress took the link ("Database error: {}"). Builds its own
// WordPress client; blocks the calling worker on the network.
TextResult<ApplyResult> apply_single_opportunity(AppState& state, std::string_view opportunity_id,
                                                 const ApplyEnvironment& environment = {});

// The ids one after another with a pause before every item but the first; an item whose text shows an
// authentication failure ("Authentication failed", "(401)", "(403)") ends the batch, the rest answered
// "Skipped: {}". One result per id, in order; never an error. An item an earlier apply wrote ("Opportunity
// already applied") counts as already applied, not as failed.
BatchApplyResult apply_opportunities_batch(AppState& state, const std::vector<std::string>& opportunity_ids,
                                           const ApplyEnvironment& environment = {});

}  // namespace orvane
