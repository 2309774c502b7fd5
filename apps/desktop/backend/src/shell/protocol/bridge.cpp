/*
 * Turns the text a page sends into a call, builds the JSON texts that go back to it, and keeps the
 * page's event listeners. Replies and events are put together by joining strings, so a value or
 * payload handed in must already be JSON; error texts and event names are encoded here.
 */
#include "shell/protocol/bridge.hpp"

namespace orvane::shell {

tl::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return tl::unexpected(std::string("Invalid bridge message"));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return tl::unexpected(std::string("Invalid bridge message"));
  BridgeRequest request;
  request.cmd = cmd->get<std::string>();
  auto args = message.find("args");
  // Missing or null arguments become an empty object. Any other type passes through as sent, so
  // the receiver still has to check for an object.
  request.args = args == message.end() || args->is_null() ? nlohmann::json::object() : std::move(*args);
  return request;
}

std::string reply_envelope(bool ok, std::string_view json) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  out += json;
  out += '}';
  return out;
}

namespace {

std::string json_string(std::string_view text) {
  // The replace handler swaps invalid UTF-8 for U+FFFD, where the default one would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string error_envelope(std::string_view error_text) { return reply_envelope(false, json_string(error_text)); }

std::string event_object(std::string_view event, std::uint64_t listener_id, std::string_view payload_json) {
  std::string out = R"({"event":)";
  out += json_string(event);
  out += R"(,"id":)";
  out += std::to_string(listener_id);
  out += R"(,"payload":)";
  out += payload_json;
  out += '}';
  return out;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::uint64_t EventListeners::add(std::string event, std::int64_t callback_id) {
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), callback_id});
  return id;
}

bool EventListeners::remove(std::string_view event, std::uint64_t listener_id) {
  auto it = listeners_.find(listener_id);
  // The id alone is not enough: the event name must match the one it was added under, or nothing
  // is removed.
  if (it == listeners_.end() || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

// Returns a list of its own, so a caller can walk it while listeners come and go.
std::vector<EventListeners::Delivery> EventListeners::listeners_of(std::string_view event) const {
  std::vector<Delivery> out;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) out.push_back({id, listener.callback_id});
  }
  return out;
}

}  // namespace orvane::shell
