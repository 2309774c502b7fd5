// The bridge's messages, reply envelopes, event objects and listener table (no window).
#include <gtest/gtest.h>

#include "app/app_handle.hpp"
#include "bridge/bridge.hpp"

namespace orvane::shell {
namespace {

using nlohmann::json;

TEST(BridgeProtocol, ParsesCallsAndRefusesMalformedOnes) {
  auto r = parse_bridge_message(R"({"cmd":"get_site","args":{"id":"x"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cmd, "get_site");
  EXPECT_EQ(r->args, (json{{"id", "x"}}));
  for (const char* text : {R"({"cmd":"get_sites"})", R"({"cmd":"get_sites","args":null})"}) {
    r = parse_bridge_message(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->args, json::object());
  }
  for (const char* text : {"", "nope", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x")"}) {
    r = parse_bridge_message(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "Invalid bridge message");
  }
  // A page's JSON.stringify writes a lone surrogate as an escape, which is no valid JSON text.
  r = parse_bridge_message(R"({"cmd":"add_site","args":{"request":{"name":"a\ud800b"}}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid bridge message for command add_site: an argument holds a lone UTF-16 surrogate");
}

TEST(BridgeProtocol, EnvelopesAndEventObjectsAreJsonWhateverTheTextHolds) {
  const std::string nasty = "a\"b\\c</script>\u2028\n\x01";
  EXPECT_EQ(json::parse(reply_envelope(true, R"({"k":[1,2]})")), (json{{"ok", true}, {"value", {{"k", {1, 2}}}}}));
  EXPECT_EQ(json::parse(reply_envelope(true, "null")), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(json::parse(error_envelope(nasty)), (json{{"ok", false}, {"error", nasty}}));
  EXPECT_EQ(json::parse(error_envelope("bad \xff byte")), (json{{"ok", false}, {"error", "bad \xEF\xBF\xBD byte"}}));
  const json payload = {{"site_id", "s"}, {"message", nasty}};
  EXPECT_EQ(json::parse(event_object("sync_progress", 7, payload.dump())),
            (json{{"event", "sync_progress"}, {"id", 7}, {"payload", payload}}));
  EXPECT_EQ(command_not_found("frobnicate"), "Command frobnicate not found");
}

TEST(BridgeProtocol, EmittedEventsReachEverySinkAsJsonEvenWithInvalidUtf8) {
  AppHandle app("com.orvane.desktop", "0.4.0");
  std::vector<std::string> got;
  app.add_event_sink([&](const std::string& event, const std::string& payload) { got.push_back(event + " " + payload); });
  app.add_event_sink([&](const std::string& event, const std::string&) { got.push_back(event); });
  nlohmann::ordered_json payload;
  payload["site_id"] = "s";
  payload["message"] = "bad \xff byte";
  EXPECT_NO_THROW(app.emit("sync_progress", payload));
  const std::vector<std::string> expected = {
      "sync_progress {\"site_id\":\"s\",\"message\":\"bad \xEF\xBF\xBD byte\"}", "sync_progress"};
  EXPECT_EQ(got, expected);
}

TEST(BridgeProtocol, ListenersAreKeptPerEventAndRemovedOnlyByTheirOwnEvent) {
  EventListeners l;
  const auto a = l.add("sync_progress", 1);
  const auto b = l.add("opportunities_created", 2);
  const auto c = l.add("sync_progress", 3);
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  auto of = l.listeners_of("sync_progress");
  ASSERT_EQ(of.size(), 2u);
  EXPECT_EQ(of[0].listener_id, a);
  EXPECT_EQ(of[0].callback_id, 1);
  EXPECT_EQ(of[1].callback_id, 3);
  EXPECT_FALSE(l.remove("opportunities_created", a));
  EXPECT_TRUE(l.remove("sync_progress", a));
  EXPECT_FALSE(l.remove("sync_progress", a));
  EXPECT_EQ(l.listeners_of("sync_progress").size(), 1u);
  l.clear();
  EXPECT_EQ(l.size(), 0u);
  EXPECT_GT(l.add("x", 4), c);  // ids are never reused
}

}  // namespace
}  // namespace orvane::shell
