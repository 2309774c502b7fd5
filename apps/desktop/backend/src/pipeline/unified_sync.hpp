#pragma once
// The sync-and-analyse job body: crawl, process and embed, profile, find opportunities, strictly in that
// order, reported as `sync_progress` in 4 steps. Only the run's own last report carries the phase
// "complete"; the profiling step never ends the run.
//
// The steps come in as functions, so the job body does not reach up into the analyzer (a sibling layer):
// the command passes the crawl, `process_site_content` and the opportunity analysis.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ai/factory.hpp"
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "app/retry.hpp"
#include "base/app_error.hpp"
#include "replies/opportunity_replies.hpp"
#include "replies/processing_replies.hpp"
#include "replies/site_replies.hpp"
#include "storage/db/site_profiles.hpp"

namespace orvane::pipeline {

inline constexpr const char* kSyncLogTarget = "orvane_lib::commands::sync";

inline constexpr std::uint32_t kCrawlStep = 1;
inline constexpr std::uint32_t kProcessStep = 2;
inline constexpr std::uint32_t kProfileStep = 3;
inline constexpr std::uint32_t kAnalyzeStep = 4;

struct SyncSteps {
  std::function<TextResult<CrawlResult>(AppState&, std::string_view site_id, ProgressReporter&)> crawl;
  std::function<TextResult<ProcessResult>(AppHandle&, AppState&, std::string_view site_id, ProgressReporter&)> process;
  std::function<TextResult<AnalyzeResult>(AppHandle&, AppState&, std::string_view site_id, ProgressReporter&)> analyze;
  // The chat provider of the site analysis, or null when none can be built.
  std::function<ai::ProviderHandle(AppState&)> chat_provider;
  // The site analysis's retry pauses and time limits.
  RetryEnvironment retry = RetryEnvironment::real();
};

// Runs the four steps for `site_id` (its job registered by the caller). Failures: "Database error: {}",
// "Site not found", the crawl's, the processing's or the analysis's own text, "Processing failed: {}"
// (warnings, and the chunks this run created all failed), and right after the crawl `nothing_editable_message`
// when the password's user may edit none of the items it stored (nothing could be proposed or applied). Blocks the calling worker until the run ends.
TextResult<SyncResult> run_unified_sync(AppHandle& app, AppState& state, std::string_view site_id,
                                        const SyncSteps& steps);

// Step 3: the rule-based profile of the stored posts with the chat model's description when a provider
// is given and its analysis succeeds, saved whole. When the analysis fails, the model's fields of the
// stored profile are kept instead of being wiped. None when the site or its posts cannot be read or the
// site has no posts. Never fails; a failed save is only logged.
std::optional<SiteProfileSummary> profile_site(AppState& state, std::string_view site_id, const SyncSteps& steps);

// Copies the chat model's fields (and the type they chose, at a confidence of 0.7 or more) of `earlier`
// into `profile`, when `earlier` has any.
void keep_model_fields(SiteProfile& profile, const SiteProfile& earlier);

}  // namespace orvane::pipeline
