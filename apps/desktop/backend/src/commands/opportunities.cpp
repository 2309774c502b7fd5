#include "analyzer/opportunity_analysis.hpp"
#include "analyzer/opportunity_review.hpp"
#include "app/site_job.hpp"
#include "apply/opportunity_preview.hpp"
#include "pipeline/embedding.hpp"
#include "commands/command_table.hpp"

namespace orvane {

namespace {

CommandReply analyze_site(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto result = run_site_job(ctx.app, ctx.state, *site_id, JobType::Analyzing, ProgressEvent::Analyze,
                             [&](ProgressReporter& reporter) {
                               return analyzer::analyze_site_opportunities(ctx.app, *ctx.state, *site_id, reporter,
                                                                           pipeline::rebuild_site_index);
                             });
  if (!result) return tl::unexpected(result.error());
  return to_json(*result);
}

CommandReply get_opportunities(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto status = ctx.args.optional_text("status");
  if (!status) return tl::unexpected(status.error());
  auto page = ctx.args.optional_u32("page");
  if (!page) return tl::unexpected(page.error());
  auto per_page = ctx.args.optional_u32("perPage");
  if (!per_page) return tl::unexpected(per_page.error());
  auto listed = analyzer::list_opportunity_page(*ctx.state->db, *site_id, *status, *page, *per_page);
  if (!listed) return tl::unexpected(listed.error());
  return to_json(*listed);
}

CommandReply get_total_opportunities_count(CommandContext& ctx) {
  auto status = ctx.args.optional_text("status");
  if (!status) return tl::unexpected(status.error());
  auto count = analyzer::count_all_opportunities(*ctx.state->db, *status);
  if (!count) return tl::unexpected(count.error());
  return nlohmann::ordered_json(*count);
}

CommandReply update_opportunity_status(CommandContext& ctx) {
  auto id = ctx.args.text("id");
  if (!id) return tl::unexpected(id.error());
  auto status = ctx.args.text("status");
  if (!status) return tl::unexpected(status.error());
  if (auto set = analyzer::set_opportunity_status_by_user(*ctx.state->db, *id, *status); !set)
    return tl::unexpected(set.error());
  return nullptr;
}

CommandReply preview_opportunity_apply_command(CommandContext& ctx) {
  auto id = ctx.args.text("opportunityId");
  if (!id) return tl::unexpected(id.error());
  auto preview = preview_opportunity_apply(*ctx.state->db, *id);
  if (!preview) return tl::unexpected(preview.error());
  return to_json(*preview);
}

}  // namespace

void register_opportunity_commands(CommandTable& table) {
  table.set("analyze_site", analyze_site);
  table.set("get_opportunities", get_opportunities);
  table.set("get_total_opportunities_count", get_total_opportunities_count);
  table.set("update_opportunity_status", update_opportunity_status);
  table.set("preview_opportunity_apply", preview_opportunity_apply_command);
}

}  // namespace orvane
