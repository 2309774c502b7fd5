#include "commands/command_table.hpp"

namespace orvane {

void register_site_commands(CommandTable&) {}

}  // namespace orvane
