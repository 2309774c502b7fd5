#include "commands/command_table.hpp"

namespace orvane {

void register_ai_settings_commands(CommandTable&) {}

}  // namespace orvane
