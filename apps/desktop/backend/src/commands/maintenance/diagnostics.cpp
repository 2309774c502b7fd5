// run_diagnostics: every configured service tested once, in a fixed order.
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/maintenance/maintenance_commands.hpp"
#include "maintenance/diagnostics.hpp"

namespace orvane {

namespace {

CommandReply run_diagnostics(CommandContext& ctx) {
  auto result = maintenance::run_diagnostics(ctx.app.app_data_dir(), *ctx.state->db, ctx.state->secret_service);
  if (!result) return tl::unexpected(result.error());
  return to_json(*result);
}

}  // namespace

void register_diagnostic_commands(CommandTable& table) { table.set("run_diagnostics", run_diagnostics); }

void register_maintenance_commands(CommandTable& table) {
  register_diagnostic_commands(table);
  register_log_commands(table);
  register_update_commands(table);
}

}  // namespace orvane
