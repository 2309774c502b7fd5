#pragma once
// The sync-and-analyse command.
#include "commands/command_table.hpp"
#include "pipeline/unified_sync.hpp"

namespace orvane {

// The product's steps: the crawl, the processing routine, the opportunity analysis and the configured
// chat provider, each with its own default waits and limits.
pipeline::SyncSteps standard_sync_steps();

// Installs sync_and_analyze_site running `steps` (register_sync_commands passes the standard ones; tests
// pass steps without real pauses).
void install_sync_commands(CommandTable& table, pipeline::SyncSteps steps);

}  // namespace orvane
