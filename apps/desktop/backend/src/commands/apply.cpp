#include "apply/opportunity_apply.hpp"
#include "commands/command_table.hpp"

namespace orvane {

namespace {

CommandReply apply_opportunity_command(CommandContext& ctx) {
  auto id = ctx.args.text("opportunityId");
  if (!id) return tl::unexpected(id.error());
  auto result = apply_single_opportunity(*ctx.state, *id);
  if (!result) return tl::unexpected(result.error());
  return to_json(*result);
}

CommandReply apply_batch_command(CommandContext& ctx) {
  auto ids = ctx.args.text_list("opportunityIds");
  if (!ids) return tl::unexpected(ids.error());
  return to_json(apply_opportunities_batch(*ctx.state, *ids));
}

}  // namespace

void register_apply_commands(CommandTable& table) {
  table.set("apply_opportunity", apply_opportunity_command);
  table.set("apply_opportunities_batch", apply_batch_command);
}

}  // namespace orvane
