#pragma once
// The maintenance command groups: diagnostics, the log commands, updates and the what's-new notice.
namespace orvane {

class CommandTable;

void register_diagnostic_commands(CommandTable& table);  // diagnostics.cpp
void register_log_commands(CommandTable& table);         // logs.cpp
void register_update_commands(CommandTable& table);      // updates.cpp

}  // namespace orvane
