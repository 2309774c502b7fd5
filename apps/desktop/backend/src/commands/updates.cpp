#include "commands/command_table.hpp"
#include "app/app_handle.hpp"

namespace orvane {

namespace {

// The running version, formed afresh on every call from the shell configuration.
CommandReply get_app_version(CommandContext& ctx) { return nlohmann::ordered_json(ctx.app.version()); }

}  // namespace

void register_update_commands(CommandTable& table) { table.set("get_app_version", get_app_version); }

}  // namespace orvane
