#include <fmt/format.h>

#include "app/jobs.hpp"
#include "app/progress.hpp"
#include "commands/command_table.hpp"
#include "logging/logger.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::crawl";

CommandReply crawl_site(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto guard = begin_job(ctx.state, *site_id, JobType::Crawling);
  if (!guard) return tl::unexpected(guard.error());
  CommandProgressReporter reporter(ctx.app, *site_id, ProgressEvent::Crawl);
  auto result = crawl_site_content(*ctx.state, *site_id, reporter);
  if (!result) {
    // The job's own line says only "status: failed"; this one says why, right before it.
    log::error(kTarget, "Crawl failed for site {}: {}", *site_id, result.error());
    guard->fail(result.error());
    return tl::unexpected(result.error());
  }
  guard->complete();
  return to_json(*result);
}

}  // namespace

void register_crawl_commands(CommandTable& table) { table.set("crawl_site", crawl_site); }

}  // namespace orvane
