// libFuzzer target of the bridge message reader and the envelopes built from what it reads. A message it
// accepts is a JSON object whose "cmd" is the command it reports; the reply, error and event texts made from
// it are always one JSON value of the documented shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

nlohmann::json parse_or_abort(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  require(!value.is_discarded());
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = orvane::shell::parse_bridge_message(text);

  // Error texts may quote anything the page sent; their envelope is JSON all the same.
  const std::string error_text = request ? request->cmd : request.error();
  auto error = parse_or_abort(orvane::shell::error_envelope(error_text));
  require(error.at("ok") == false && error.at("error").is_string());
  auto event = parse_or_abort(orvane::shell::event_object(text, 7, "null"));
  require(event.at("id") == 7 && event.at("payload").is_null());
  if (!request) return 0;

  auto message = parse_or_abort(std::string(text));
  require(message.is_object() && message.at("cmd") == request->cmd);
  const std::string args = request->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto reply = parse_or_abort(orvane::shell::reply_envelope(true, args));
  require(reply.at("ok") == true && reply.at("value") == parse_or_abort(args));
  return 0;
}
