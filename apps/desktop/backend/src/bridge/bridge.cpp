/*
 * Reads JSON messages into a command name and arguments, and writes the JSON text of replies and
 * events. A message that fails to parse is read a second time by FaultScan, so that the error can
 * name the command. Replies and events are joined from strings: json_string quotes event names and
 * error texts, while values and payloads go in as given and must already be valid JSON.
 * EventListeners keeps the registered listeners by id.
 */
#include "bridge/bridge.hpp"

#include <optional>

namespace orvane::shell {

namespace {

// Reads a message that failed to parse as far as it goes: the top-level "cmd" if it came before the fault,
// and whether the fault was a lone UTF-16 surrogate (which a page's JSON.stringify writes as an escape).
class FaultScan : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> cmd;
  bool surrogate = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    // Depth 1 with a key is the top level of the message; a "cmd" nested in "args" sits at depth 2
    // and is passed over. The first one found is kept.
    if (depth_ == 1 && key_ == "cmd" && !cmd) cmd = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_, key_.clear(), true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, key_.clear(), true; }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& key) override {
    if (depth_ == 1) key_ = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // The library's message text is what tells this fault from others; returning false ends the
    // scan.
    surrogate = std::string_view(error.what()).find("surrogate") != std::string_view::npos;
    return false;
  }

 private:
  int depth_ = 0;
  std::string key_;
};

std::string invalid_message_text(std::string_view text) {
  FaultScan scan;
  nlohmann::json::sax_parse(text, &scan, nlohmann::json::input_format_t::json, true);
  if (!scan.cmd || !scan.surrogate) return "Invalid bridge message";
  return "Invalid bridge message for command " + *scan.cmd + ": an argument holds a lone UTF-16 surrogate";
}

}  // namespace

tl::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text) {
  // The last argument turns exceptions off, so bad JSON gives a discarded value.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return tl::unexpected(invalid_message_text(text));
  if (!message.is_object()) return tl::unexpected(std::string("Invalid bridge message"));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return tl::unexpected(std::string("Invalid bridge message"));
  BridgeRequest request;
  request.cmd = cmd->get<std::string>();
  auto args = message.find("args");
  // Missing or null arguments become an empty object; an array or a string passes through as it
  // is.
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
  // Ill-formed UTF-8 is replaced with U+FFFD; the default handler would throw.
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
  // Ids count up here, and remove does not hand one back for reuse.
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), callback_id});
  return id;
}

bool EventListeners::remove(std::string_view event, std::uint64_t listener_id) {
  auto it = listeners_.find(listener_id);
  // Both must match: a known id under another event's name removes nothing.
  if (it == listeners_.end() || it->second.event != event) return false;
  listeners_.erase(it);
  return true;
}

// The result is a separate list, so the caller can add or remove listeners while going through it.
std::vector<EventListeners::Delivery> EventListeners::listeners_of(std::string_view event) const {
  std::vector<Delivery> out;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) out.push_back({id, listener.callback_id});
  }
  return out;
}

}  // namespace orvane::shell
