#pragma once
// The command handler the shell calls for every application command.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"

namespace orvane {
class AppHandle;

using shell::Responder;

// `args` is null when the web view sent a bytes payload. Returns false for an unknown name without
// answering (the shell then answers "Command {} not found"); every recognised call is answered through
// `responder`, at once for `greet`, later from a runtime worker for every other command.
bool dispatch_command(AppHandle& app, const std::string& name, const nlohmann::json* args,
                      Responder responder);

class CommandTable;
// The same over a given table (tests install bodies of their own). `table` and `app` must outlive
// every call's task.
bool dispatch_command_with(const CommandTable& table, AppHandle& app, const std::string& name,
                           const nlohmann::json* args, Responder responder);

}  // namespace orvane
