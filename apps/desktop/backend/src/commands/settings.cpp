#include <string_view>

#include "commands/command_table.hpp"
#include "app/app_state.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/settings.hpp"
#include "storage/secrets.hpp"

namespace orvane {

namespace {

CommandReply get_setting(CommandContext& ctx) {
  auto key = ctx.args.text("key");
  if (!key) return tl::unexpected(key.error());
  auto value = db_error_text(get_setting_value(*ctx.state->db, *key));
  if (!value) return tl::unexpected(value.error());
  if (!value->has_value()) return nlohmann::ordered_json(nullptr);
  // A secret entry's row may still hold a secret stored in the clear by an earlier version;
  // only the marker, which reveals nothing, is handed out.
  if (is_secret_entry_name(*key) && !is_secret_marker(**value)) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(**value);
}

CommandReply set_setting(CommandContext& ctx) {
  auto key = ctx.args.text("key");
  if (!key) return tl::unexpected(key.error());
  auto value = ctx.args.text("value");
  if (!value) return tl::unexpected(value.error());
  // A secret entry goes to the credential store, never into the table in the clear.
  auto written = is_secret_entry_name(*key) ? set_secret(*ctx.state->db, ctx.state->secret_service, *key, *value)
                                            : db_error_text(set_setting_value(*ctx.state->db, *key, *value));
  if (!written) return tl::unexpected(written.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_setting_commands(CommandTable& table) {
  table.set("get_setting", get_setting);
  table.set("set_setting", set_setting);
}

}  // namespace orvane
