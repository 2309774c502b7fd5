#include <fmt/format.h>

#include "app/site_job.hpp"
#include "commands/command_table.hpp"
#include "logging/logger.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::crawl";

CommandReply crawl_site(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  auto result = run_site_job(ctx.app, ctx.state, *site_id, JobType::Crawling, ProgressEvent::Crawl,
                             [&](ProgressReporter& reporter) {
                               auto crawled = crawl_site_content(*ctx.state, *site_id, reporter);
                               // The job's own line says only "status: failed"; this one says why, right before it.
                               if (!crawled) log::error(kTarget, "Crawl failed for site {}: {}", *site_id, crawled.error());
                               return crawled;
                             });
  if (!result) return tl::unexpected(result.error());
  return to_json(*result);
}

}  // namespace

void register_crawl_commands(CommandTable& table) { table.set("crawl_site", crawl_site); }

}  // namespace orvane
