#include "commands/sync.hpp"

#include <memory>

#include "analyzer/opportunity_analysis.hpp"
#include "app/site_job.hpp"
#include "pipeline/embedding.hpp"
#include "pipeline/processing_job.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {

namespace {

CommandReply sync_and_analyze_site(CommandContext& ctx, const pipeline::SyncSteps& steps) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto result = run_site_job(ctx.state, *site_id, JobType::Syncing,
                             [&] { return pipeline::run_unified_sync(ctx.app, *ctx.state, *site_id, steps); });
  if (!result) return tl::unexpected(result.error());
  return to_json(*result);
}

}  // namespace

pipeline::SyncSteps standard_sync_steps() {
  pipeline::SyncSteps steps;
  steps.crawl = [](AppState& state, std::string_view site_id, ProgressReporter& reporter) {
    return crawl_site_content(state, site_id, reporter);
  };
  steps.process = [](AppHandle& app, AppState& state, std::string_view site_id, ProgressReporter& reporter) {
    return pipeline::process_site_content(app, state, site_id, reporter);
  };
  steps.analyze = [](AppHandle& app, AppState& state, std::string_view site_id, ProgressReporter& reporter) {
    return analyzer::analyze_site_opportunities(app, state, site_id, reporter, pipeline::rebuild_site_index);
  };
  steps.chat_provider = [](AppState& state) { return ai::build_ai_provider(*state.db, state.secret_service); };
  return steps;
}

void install_sync_commands(CommandTable& table, pipeline::SyncSteps steps) {
  auto shared = std::make_shared<const pipeline::SyncSteps>(std::move(steps));
  table.set("sync_and_analyze_site", [shared](CommandContext& ctx) { return sync_and_analyze_site(ctx, *shared); });
}

void register_sync_commands(CommandTable& table) { install_sync_commands(table, standard_sync_steps()); }

}  // namespace orvane
