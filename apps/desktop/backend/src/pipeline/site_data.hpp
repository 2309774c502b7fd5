#pragma once
// Removing a site, or everything crawled and derived for it, best effort around one main step.
#include <string_view>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "base/app_error.hpp"

namespace orvane::pipeline {

inline constexpr const char* kSiteDataLogTarget = "orvane_lib::commands::sites";

// Refuses a site with a running job ("A {} job is already running for this site"); then removes its vector
// collection and its stored password (failures only logged) and its row with everything that hangs off it.
// Error: the row's delete failing, "Database error: {}".
TextResult<void> delete_site_and_data(AppHandle& app, AppState& state, std::string_view site_id);

// Refuses a site with a running job; then removes its vector collection, opportunities, links, chunks,
// embeddings, profile and posts and clears its last crawl. Every step's failure is only logged.
TextResult<void> reset_site_data(AppHandle& app, AppState& state, std::string_view site_id);

}  // namespace orvane::pipeline
