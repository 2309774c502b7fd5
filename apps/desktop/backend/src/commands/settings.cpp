#include <string_view>

#include "commands/command_table.hpp"
#include "commands/sites/app_state.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/settings.hpp"

namespace orvane {

namespace {

constexpr std::string_view kKeychainMarker = "[keychain]";

// Settings rows named like secret entries ("{}_api_key", "wp_password_{}") may still hold a secret
// stored in the clear by an earlier version; those values are never handed out by get_setting.
bool is_secret_entry(std::string_view key) {
  constexpr std::string_view kApiKeySuffix = "_api_key";
  constexpr std::string_view kPasswordPrefix = "wp_password_";
  return (key.size() > kApiKeySuffix.size() && key.substr(key.size() - kApiKeySuffix.size()) == kApiKeySuffix) ||
         key.substr(0, kPasswordPrefix.size()) == kPasswordPrefix;
}

CommandReply get_setting(CommandContext& ctx) {
  auto key = ctx.args.text("key");
  if (!key) return tl::unexpected(key.error());
  auto value = db_error_text(get_setting_value(*ctx.state->db, *key));
  if (!value) return tl::unexpected(value.error());
  if (!value->has_value()) return nlohmann::ordered_json(nullptr);
  if (is_secret_entry(*key) && **value != kKeychainMarker) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(**value);
}

CommandReply set_setting(CommandContext& ctx) {
  auto key = ctx.args.text("key");
  if (!key) return tl::unexpected(key.error());
  auto value = ctx.args.text("value");
  if (!value) return tl::unexpected(value.error());
  auto written = db_error_text(set_setting_value(*ctx.state->db, *key, *value));
  if (!written) return tl::unexpected(written.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_setting_commands(CommandTable& table) {
  table.set("get_setting", get_setting);
  table.set("set_setting", set_setting);
}

}  // namespace orvane
