#pragma once
// The page <-> backend protocol, apart from any window: messages the injected script posts,
// the reply envelope, and the table of event listeners of one web view.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvane::shell {

// Answers one call exactly once: `ok` with the JSON-encoded reply, or not `ok` with the JSON-encoded error text.
using Responder = std::function<void(bool ok, const std::string& json)>;

// The name of the script message handler the page posts to.
inline constexpr const char* kMessageHandlerName = "orvane";

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;  // an object unless the page sent something else
};

// Parses the text the page posts: {"cmd": "...", "args": {...}}; "args" may be left out.
tl::expected<BridgeRequest, std::string> parse_bridge_message(std::string_view text);

// The text the page's promise receives: {"ok":true,"value":…} or {"ok":false,"error":…}.
// `json` must already be JSON (the reply, or the JSON-encoded error text).
std::string reply_envelope(bool ok, std::string_view json);
std::string error_envelope(std::string_view error_text);

// The event object handed to a listener: {"event":…,"id":…,"payload":…}; `payload_json` must be JSON.
std::string event_object(std::string_view event, std::uint64_t listener_id, std::string_view payload_json);

// "Command {name} not found"
std::string command_not_found(std::string_view name);

// The listeners one page registered, by listener id. Confined to the GTK main thread.
class EventListeners {
 public:
  struct Listener {
    std::string event;
    std::int64_t callback_id;
  };
  struct Delivery {
    std::uint64_t listener_id;
    std::int64_t callback_id;
  };

  std::uint64_t add(std::string event, std::int64_t callback_id);
  // False when no listener has that id for that event.
  bool remove(std::string_view event, std::uint64_t listener_id);
  // Every listener of `event`, in registration order.
  std::vector<Delivery> listeners_of(std::string_view event) const;
  // A new page was loaded: its callbacks are gone.
  void clear() { listeners_.clear(); }
  std::size_t size() const { return listeners_.size(); }

 private:
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

// The script injected at document start into the top frame of every page.
std::string_view bridge_script();

}  // namespace orvane::shell
