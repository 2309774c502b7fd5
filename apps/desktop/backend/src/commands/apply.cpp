#include "app/jobs.hpp"
#include "apply/opportunity_apply.hpp"
#include "commands/command_table.hpp"
#include "storage/db/opportunities.hpp"

namespace orvane {

namespace {

// The site of the first id that names an opportunity: what the record of the run is listed under. None
// found (or the read failing) lists it under no site; the apply itself then says why.
std::string site_of(AppState& state, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    auto found = get_opportunity(*state.db, id);
    if (found && *found) return (*found)->site_id;
  }
  return {};
}

CommandReply apply_opportunity_command(CommandContext& ctx) {
  auto id = ctx.args.text("opportunityId");
  if (!id) return tl::unexpected(id.error());
  ApplyRecord record(*ctx.state, site_of(*ctx.state, {*id}));
  auto result = apply_single_opportunity(*ctx.state, *id);
  if (!result) {
    record.fail(result.error());
    return tl::unexpected(result.error());
  }
  auto reply = to_json(*result);
  record.complete(reply);
  return reply;
}

CommandReply apply_batch_command(CommandContext& ctx) {
  auto ids = ctx.args.text_list("opportunityIds");
  if (!ids) return tl::unexpected(ids.error());
  ApplyRecord record(*ctx.state, site_of(*ctx.state, *ids));
  auto reply = to_json(apply_opportunities_batch(*ctx.state, *ids));
  record.complete(reply);
  return reply;
}

}  // namespace

void register_apply_commands(CommandTable& table) {
  table.set("apply_opportunity", apply_opportunity_command);
  table.set("apply_opportunities_batch", apply_batch_command);
}

}  // namespace orvane
