#pragma once
// The processing commands: process_and_embed_site, get_processing_status, clear_site_processing.
#include "commands/command_table.hpp"
#include "pipeline/processing_options.hpp"

namespace orvane {

// Installs the three bodies with `options` for every run they start (register_processing_commands passes the
// product's defaults; tests pass short limits and no sleeps).
void install_processing_commands(CommandTable& table, pipeline::ProcessingOptions options);

}  // namespace orvane
