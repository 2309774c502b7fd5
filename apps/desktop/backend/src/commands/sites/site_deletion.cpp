// delete_site and reset_site_data.
#include "commands/command_table.hpp"
#include "commands/sites/site_commands.hpp"
#include "pipeline/site_data.hpp"

namespace orvane {

namespace {

CommandReply delete_site(CommandContext& ctx) {
  auto id = ctx.args.text("id");
  if (!id) return tl::unexpected(id.error());
  if (auto deleted = pipeline::delete_site_and_data(ctx.app, *ctx.state, *id); !deleted)
    return tl::unexpected(deleted.error());
  return nlohmann::ordered_json(nullptr);
}

CommandReply reset_site_data(CommandContext& ctx) {
  auto site_id = ctx.args.text("siteId");
  if (!site_id) return tl::unexpected(site_id.error());
  if (auto reset = pipeline::reset_site_data(ctx.app, *ctx.state, *site_id); !reset) return tl::unexpected(reset.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_site_deletion_commands(CommandTable& table) {
  table.set("delete_site", delete_site);
  table.set("reset_site_data", reset_site_data);
}

}  // namespace orvane
