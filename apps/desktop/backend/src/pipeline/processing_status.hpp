#pragma once
// How far a site's processing has got, and throwing its processing results away.
#include <string_view>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "base/app_error.hpp"
#include "replies/processing_replies.hpp"

namespace orvane::pipeline {

// The site's five processing counts with the two flags. Errors: "Site not found", "Database error: {}".
TextResult<ProcessingStatus> get_processing_status(AppState& state, std::string_view site_id);

// Deletes the site's chunks and their embeddings, forgets its posts' content hashes (so the next run
// chunks every post again) and removes its vector collection; Markdown and clean texts stay. Refuses an
// unknown site ("Site not found") and a site with a running job ("A {} job is already running for this
// site"). A store that cannot be opened has nothing to clear. Other errors: "Database error: {}",
// "Failed to clear vector store: {}".
TextResult<void> clear_site_processing(AppHandle& app, AppState& state, std::string_view site_id);

}  // namespace orvane::pipeline
