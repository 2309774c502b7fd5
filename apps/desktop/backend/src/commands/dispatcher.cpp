#include "commands/dispatcher.hpp"

#include <optional>
#include <source_location>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "replies/json_values.hpp"
#include "app/app_state.hpp"
#include "logging/panic_hook.hpp"
#include "base/panic.hpp"
#include "app/app_handle.hpp"
#include "app/runtime.hpp"

namespace orvane {

namespace {

std::string encode(const nlohmann::ordered_json& value) { return dump_json(value); }

std::string encode_error(const std::string& text) { return encode(nlohmann::ordered_json(text)); }

void answer(const Responder& responder, bool ok, const std::string& json) {
  try {
    responder(ok, json);
  } catch (...) {
    // The shell's delivery failed; the call has been answered as far as we can.
  }
}

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

struct Outcome {
  bool ok;
  std::string json;
};

Outcome run_body(AppHandle& app, const std::string& name, const CommandBody& body,
                 const std::optional<nlohmann::json>& args) {
  const auto here = std::source_location::current();
  try {
    std::shared_ptr<AppState> state = app.state<AppState>();
    if (!state && CommandTable::receives_state(name)) {
      return {false, encode_error(fmt::format("state not managed for field `state` on command `{}`. You must call "
                                              "`.manage()` before using this command",
                                              name))};
    }
    CommandArgs command_args(name, args ? &*args : nullptr);
    CommandContext ctx{app, std::move(state), command_args};
    CommandReply reply = body(ctx);
    if (reply) return {true, encode(*reply)};
    return {false, encode_error(reply.error())};
  } catch (const Panic& p) {
    // Already recorded by the panic hook when it was raised.
    return {false, encode_error(fmt::format("Command {} panicked: {}", name, p.what()))};
  } catch (const std::exception& e) {
    handle_panic(location_text(here), std::string(e.what()));
    return {false, encode_error(fmt::format("Command {} panicked: {}", name, e.what()))};
  } catch (...) {
    handle_panic(location_text(here), std::nullopt);
    return {false, encode_error(fmt::format("Command {} panicked", name))};
  }
}

std::string greeting(const std::string& name) { return fmt::format("Hello, {}! Welcome to Orvane.", name); }

}  // namespace

bool dispatch_command(AppHandle& app, const std::string& name, const nlohmann::json* args,
                      Responder responder) {
  return dispatch_command_with(command_table(), app, name, args, std::move(responder));
}

bool dispatch_command_with(const CommandTable& table, AppHandle& app, const std::string& name,
                           const nlohmann::json* args, Responder responder) {
  const CommandBody* body = table.find(name);
  if (!body) return false;

  if (name == "greet") {
    CommandArgs command_args(name, args);
    auto who = command_args.text("name");
    if (who) {
      answer(responder, true, encode(nlohmann::ordered_json(greeting(*who))));
    } else {
      answer(responder, false, encode_error(who.error()));
    }
    return true;
  }

  std::optional<nlohmann::json> args_copy;
  if (args) args_copy = *args;
  auto shared_responder = std::make_shared<Responder>(std::move(responder));
  auto task = [&app, name, body, args_copy = std::move(args_copy), shared_responder]() {
    Outcome outcome = run_body(app, name, *body, args_copy);
    answer(*shared_responder, outcome.ok, outcome.json);
  };
  try {
    if (CommandTable::uses_network(name)) {
      runtime::spawn_on(runtime::network_pool(), std::move(task));
    } else {
      runtime::spawn(std::move(task));
    }
  } catch (const std::exception& e) {
    // The task never started: answer here, so the call is still answered once.
    answer(*shared_responder, false, encode_error(fmt::format("Command {} could not be started: {}", name, e.what())));
  }
  return true;
}

}  // namespace orvane
