#include "commands/processing.hpp"

#include <memory>

#include "app/site_job.hpp"
#include "logging/logger.hpp"
#include "pipeline/post_processing.hpp"
#include "pipeline/processing_job.hpp"
#include "pipeline/processing_status.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = pipeline::kProcessLogTarget;

CommandReply process_and_embed_site(CommandContext& ctx, const pipeline::ProcessingOptions& options) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  log::info(kTarget, "Starting process_and_embed_site for site: {}", *site_id);
  bool ran = false;
  auto result = run_site_job(ctx.app, ctx.state, *site_id, JobType::Processing, ProgressEvent::Process,
                             [&](ProgressReporter& reporter) {
                               ran = true;
                               return pipeline::process_site_content(ctx.app, *ctx.state, *site_id, reporter, options);
                             });
  // A refused start ran no job, so it logs no end.
  if (ran) log::info(kTarget, "Job finished for site: {}", *site_id);
  if (!result) return tl::unexpected(result.error());
  return to_json(*result);
}

CommandReply get_processing_status(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto status = pipeline::get_processing_status(*ctx.state, *site_id);
  if (!status) return tl::unexpected(status.error());
  return to_json(*status);
}

CommandReply clear_site_processing(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto cleared = pipeline::clear_site_processing(ctx.app, *ctx.state, *site_id);
  if (!cleared) return tl::unexpected(cleared.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void install_processing_commands(CommandTable& table, pipeline::ProcessingOptions options) {
  auto shared = std::make_shared<const pipeline::ProcessingOptions>(std::move(options));
  table.set("process_and_embed_site", [shared](CommandContext& ctx) { return process_and_embed_site(ctx, *shared); });
  table.set("get_processing_status", get_processing_status);
  table.set("clear_site_processing", clear_site_processing);
}

void register_processing_commands(CommandTable& table) { install_processing_commands(table, {}); }

}  // namespace orvane
