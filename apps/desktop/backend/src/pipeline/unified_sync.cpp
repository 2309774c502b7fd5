#include "pipeline/unified_sync.hpp"

#include <fmt/format.h>

#include "app/memory.hpp"
#include "logging/logger.hpp"
#include "pipeline/site_analysis.hpp"
#include "pipeline/site_profiling.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "wordpress/crawl.hpp"

namespace orvane::pipeline {

namespace {

constexpr const char* kTarget = kSyncLogTarget;

SiteProfileSummary summary_of(const SiteProfile& profile) {
  return {profile.detected_type, profile.niche, profile.audience, profile.tone, profile.themes};
}

}  // namespace

void keep_model_fields(SiteProfile& profile, const SiteProfile& earlier) {
  if (!earlier.ai_confidence) return;
  if (*earlier.ai_confidence >= kTypeConfidence) profile.detected_type = earlier.detected_type;
  profile.niche = earlier.niche;
  profile.audience = earlier.audience;
  profile.tone = earlier.tone;
  profile.themes = earlier.themes;
  profile.content_style = earlier.content_style;
  profile.ai_confidence = earlier.ai_confidence;
}

std::optional<SiteProfileSummary> profile_site(AppState& state, std::string_view site_id, const SyncSteps& steps) {
  auto site = get_site_by_id(*state.db, site_id);
  if (!site || !*site) return std::nullopt;
  auto posts = list_site_posts(*state.db, site_id);
  if (!posts) return std::nullopt;
  // Samples of the site go to the chat model: only posts that take part.
  std::erase_if(*posts, [](const Post& post) { return !takes_part(post); });
  if (posts->empty()) return std::nullopt;

  SiteProfile profile = detect_site_type(site_id, *posts, {});
  {
    ai::ProviderHandle provider = steps.chat_provider ? steps.chat_provider(state) : nullptr;
    if (!provider) {
      log::info(kTarget, "No AI provider configured, using heuristic profiling");
    } else {
      log::info(kTarget, "Running AI site analysis for {}", (*site)->name);
      auto analysis = analyze_site_with_ai(provider, (*site)->name, *posts, steps.retry);
      if (!analysis) {
        log::warn(kTarget, "AI site analysis failed (using heuristics): {}", analysis.error());
        // A failed analysis says nothing new about the site: the description an earlier one stored stays.
        if (auto earlier = load_site_profile(*state.db, site_id); earlier && *earlier)
          keep_model_fields(profile, **earlier);
      } else {
        log::info(kTarget, "AI analysis complete: type={}, niche={}, confidence={}", analysis->site_type,
                  analysis->niche, analysis->confidence);
        apply_ai_analysis(profile, *analysis);
      }
    }
  }
  if (auto saved = upsert_site_profile(*state.db, profile); !saved)
    log::warn(kTarget, "Failed to save site profile: {}", saved.error().description());
  return summary_of(profile);
}

TextResult<SyncResult> run_unified_sync(AppHandle& app, AppState& state, std::string_view site_id,
                                        const SyncSteps& steps) {
  log::info(kTarget, "Starting unified sync for site: {}", site_id);
  auto site = get_site_by_id(*state.db, site_id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  if (!*site) return tl::unexpected(std::string("Site not found"));

  const std::string id(site_id);
  SyncProgressReporter crawl_reporter(app, id, kCrawlStep);
  crawl_reporter.report("crawling", 0, 0, "Fetching content from WordPress...");
  auto crawl = steps.crawl(state, site_id, crawl_reporter);
  if (!crawl) return tl::unexpected(std::move(crawl.error()));
  log::info(kTarget, "Crawl complete: {} posts, {} pages", crawl->posts_crawled, crawl->pages_crawled);
  // Links are only written into items the user may edit: with none, nothing the later steps make could be used.
  if (crawl->total_content > 0 && crawl->view_only_items >= crawl->total_content)
    return tl::unexpected(nothing_editable_message((*site)->username, crawl->total_content));

  SyncProgressReporter process_reporter(app, id, kProcessStep);
  process_reporter.report("processing", 0, 0, "Processing and embedding content...");
  auto processed = steps.process(app, state, site_id, process_reporter);
  if (!processed) return tl::unexpected(std::move(processed.error()));
  if (processed->error) {
    // Only a run whose own new chunks all failed has failed; chunks left from earlier runs that fail again
    // must not hold the profile and the analysis back.
    if (processed->chunks_embedded == 0 && processed->chunks_created > 0)
      return tl::unexpected(fmt::format("Processing failed: {}", *processed->error));
    log::warn(kTarget, "Processing completed with warnings: {}", *processed->error);
  }
  log::info(kTarget, "Processing complete: {} posts, {} chunks", processed->posts_processed, processed->chunks_embedded);

  SyncProgressReporter(app, id, kProfileStep).report("profiling", 0, 0, "Analyzing site characteristics...");
  auto summary = profile_site(state, site_id, steps);
  // The profile read every post with its texts; the analysis should not start on top of them.
  release_free_memory();

  SyncProgressReporter analyze_reporter(app, id, kAnalyzeStep);
  analyze_reporter.report("analyzing", 0, 0, "Finding link opportunities...");
  auto analysis = steps.analyze(app, state, site_id, analyze_reporter);
  if (!analysis) return tl::unexpected(std::move(analysis.error()));
  log::info(kTarget, "Analysis complete: {} opportunities found", analysis->opportunities_found);
  // The run's own closing report: the reporters above drop every "complete" of the steps.
  const auto found = static_cast<std::uint32_t>(analysis->opportunities_found);
  emit_sync_progress(app, id, "complete", kAnalyzeStep, kSyncTotalSteps, found, found,
                     fmt::format("Found {} link opportunities!", analysis->opportunities_found));

  return SyncResult{id,
                    crawl->posts_crawled + crawl->pages_crawled,
                    static_cast<std::int32_t>(processed->posts_processed),
                    static_cast<std::int32_t>(processed->chunks_embedded),
                    analysis->opportunities_found,
                    std::move(summary),
                    analysis->posts_failed,
                    std::move(analysis->failure_reason),
                    crawl->approved_withdrawn,
                    std::move(crawl->withdrawal_notice),
                    crawl->approved_returned,
                    std::move(crawl->returned_notice),
                    std::move(crawl->unchecked_notice)};
}

}  // namespace orvane::pipeline
