#include "commands/command_table.hpp"

namespace orvane {

void register_crawl_commands(CommandTable&) {}

}  // namespace orvane
