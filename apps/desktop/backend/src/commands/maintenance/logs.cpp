// The log commands over the process-wide log buffer: newest entries, every entry, clearing, and
// the upload of a diagnostic report with every entry.
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/maintenance/maintenance_commands.hpp"
#include "logging/log_buffer.hpp"
#include "maintenance/log_upload.hpp"
#include "maintenance/log_view.hpp"

namespace orvane {

namespace {

CommandReply get_logs(CommandContext& ctx) {
  auto count = ctx.args.optional_usize("count");
  if (!count) return tl::unexpected(count.error());
  return to_json(maintenance::recent_log_page(*log_buffer(), count->value_or(maintenance::kDefaultLogCount)));
}

CommandReply get_all_logs(CommandContext&) { return to_json(maintenance::all_log_page(*log_buffer())); }

CommandReply clear_logs(CommandContext&) {
  maintenance::clear_log(*log_buffer());
  return nlohmann::ordered_json(nullptr);
}

CommandReply send_diagnostic_logs(CommandContext& ctx) {
  auto answer = maintenance::send_diagnostic_logs(*ctx.state->db, *log_buffer(), ctx.app.version());
  if (!answer) return tl::unexpected(answer.error());
  return to_json(*answer);
}

}  // namespace

void register_log_commands(CommandTable& table) {
  table.set("get_logs", get_logs);
  table.set("get_all_logs", get_all_logs);
  table.set("clear_logs", clear_logs);
  table.set("send_diagnostic_logs", send_diagnostic_logs);
}

}  // namespace orvane
