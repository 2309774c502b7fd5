#pragma once
// The named commands the web view calls, how their arguments are read and how they answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvane {
struct AppState;
class AppHandle;

// A command's reply: a JSON value on success, the user-facing error text on failure.
using CommandReply = tl::expected<nlohmann::ordered_json, std::string>;

// Reads the camelCase arguments of one call. Every failure is the complete
// "invalid args `{key}` for command `{command}`: {reason}" text.
class CommandArgs {
 public:
  // `object` is null when the call carried a bytes payload instead of a JSON object.
  CommandArgs(std::string command, const nlohmann::json* object);

  const std::string& command() const { return command_; }

  tl::expected<std::string, std::string> text(std::string_view key) const;
  tl::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // Non-negative integers below 2^32; negative or fractional numbers fail.
  tl::expected<std::optional<std::uint32_t>, std::string> optional_u32(std::string_view key) const;
  // Non-negative integers of machine-word width.
  tl::expected<std::optional<std::uint64_t>, std::string> optional_usize(std::string_view key) const;
  tl::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  // A required value of any JSON kind, for record arguments read by their own reader
  // (which reports its reason through `invalid`).
  tl::expected<nlohmann::json, std::string> value(std::string_view key) const;

  // The full invalid-args text for `key` with `reason`.
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  const nlohmann::json* object_;
};

// What a command body receives: the shell's handle, the managed state (null before setup), the arguments.
struct CommandContext {
  AppHandle& app;
  std::shared_ptr<AppState> state;
  const CommandArgs& args;
};

using CommandBody = std::function<CommandReply(CommandContext&)>;

// The fixed table of every command name. Each name starts with a body that answers
// "{name} is not available in this build"; each command group installs its bodies.
class CommandTable {
 public:
  CommandTable();
  // Replaces the body of a known name; an unknown name is a programming error (panics).
  void set(std::string_view name, CommandBody body);
  // Null for an unknown name (exact, case-sensitive match).
  const CommandBody* find(std::string_view name) const;
  static const std::vector<std::string>& names();
  // Whether the command receives the managed AppState (its body may rely on a non-null state).
  static bool receives_state(std::string_view name);
  // Whether the command waits on remote peers (WordPress, AI vendors, the release service): such calls run on
  // the bounded network pool, so they may queue but never hold up the window's quick commands.
  static bool uses_network(std::string_view name);

 private:
  std::vector<std::pair<std::string, CommandBody>> bodies_;
};

// One function per command group; each lives in its group's module.
void register_setting_commands(CommandTable& table);     // commands/settings.cpp
void register_site_commands(CommandTable& table);        // commands/sites/site_commands.cpp
void register_crawl_commands(CommandTable& table);       // commands/crawl.cpp
void register_ai_settings_commands(CommandTable& table); // commands/ai_settings.cpp
void register_maintenance_commands(CommandTable& table); // commands/maintenance/*.cpp
void register_processing_commands(CommandTable& table);  // commands/processing.cpp
void register_opportunity_commands(CommandTable& table); // commands/opportunities.cpp
void register_apply_commands(CommandTable& table);       // commands/apply.cpp
void register_sync_commands(CommandTable& table);        // commands/sync.cpp

// The table with every group's bodies installed.
const CommandTable& command_table();

}  // namespace orvane
