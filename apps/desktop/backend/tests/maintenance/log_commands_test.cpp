// get_logs, get_all_logs and clear_logs through the dispatcher, over the process-wide log buffer.
#include <gtest/gtest.h>

#include "logging/log_buffer.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;

// The buffer outlives a single test, so SetUp empties it after the fixture is built; lines logged
// at start-up are gone as well.
class LogCommands : public ::testing::Test {
 protected:
  testing::AppFixture fx;
  void SetUp() override { log_buffer()->clear(); }

  // Pushes entries "entry 1" … "entry {n}" (a full buffer keeps the newest 5000).
  static void fill(int n) {
    for (int i = 1; i <= n; ++i)
      log_buffer()->push({"2026-01-01T00:00:00+00:00", "INFO", "orvane_lib::test", "entry " + std::to_string(i)});
  }
  // A failed call is reported but does not stop the test, as a function that returns a value
  // cannot use ASSERT_TRUE.
  json call_ok(const std::string& name, const json& args = json::object()) {
    auto answer = fx.call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
};

// `first` follows from the other numbers: 5003 pushed leaves entries 4 to 5003, and the newest 100
// of those start at 4904. `total` is the number held, not the number pushed or returned.
TEST_F(LogCommands, GetLogsGivesTheNewestEntriesOldestFirstAndTheNumberHeld) {
  struct Case {
    const char* name;
    int pushed;
    json args;
    int first;  // number of the first entry returned (0: none)
    std::size_t returned;
    std::size_t total;
  };
  const std::vector<Case> cases = {
      {"empty buffer", 0, json::object(), 0, 0, 0},
      {"fewer held than asked", 37, {{"count", 200}}, 1, 37, 37},
      {"count 0", 37, {{"count", 0}}, 0, 0, 37},
      {"count absent: 100", 150, json::object(), 51, 100, 150},
      {"count null: 100", 150, {{"count", nullptr}}, 51, 100, 150},
      {"full buffer, count absent", 5003, json::object(), 4904, 100, 5000},
      {"full buffer, count above the capacity", 5003, {{"count", 10000}}, 4, 5000, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case, so the loop has to clear the buffer itself.
    log_buffer()->clear();
    fill(c.pushed);
    auto page = call_ok("get_logs", c.args);
    // Fatal, because the loop below indexes up to c.returned.
    ASSERT_EQ(page["entries"].size(), c.returned);
    EXPECT_EQ(page["total_count"], c.total);
    for (std::size_t i = 0; i < c.returned; ++i)
      ASSERT_EQ(page["entries"][i]["message"], "entry " + std::to_string(c.first + static_cast<int>(i)));
  }
}

TEST_F(LogCommands, AMalformedCountIsAnArgumentError) {
  fill(3);
  // 5.0 is refused although it is a whole number: a count must be written as an integer. A null is
  // missing here because it means the default of 100.
  for (const json& bad : {json(-1), json(2.5), json(5.0), json("10"), json(true), json::array({1}), json::object()}) {
    SCOPED_TRACE(bad.dump());
    auto answer = fx.call("get_logs", json{{"count", bad}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with("invalid args `count` for command `get_logs`: ")) << answer.error();
  }
}

TEST_F(LogCommands, GetAllLogsGivesEveryEntryInItsRecordShape) {
  EXPECT_EQ(call_ok("get_all_logs"), (json{{"entries", json::array()}, {"total_count", 0}}));
  // Two more than the buffer holds, so entries 1 and 2 are pushed out and 3 is the oldest left.
  fill(5002);
  auto page = call_ok("get_all_logs");
  ASSERT_EQ(page["entries"].size(), 5000u);
  EXPECT_EQ(page["total_count"], 5000);
  EXPECT_EQ(page["entries"].front(), (json{{"timestamp", "2026-01-01T00:00:00+00:00"},
                                           {"level", "INFO"},
                                           {"target", "orvane_lib::test"},
                                           {"message", "entry 3"}}));
  EXPECT_EQ(page["entries"].back()["message"], "entry 5002");
}

// The line is written after the clearing, otherwise it would be lost with the other 42.
TEST_F(LogCommands, ClearingLeavesOnlyItsOwnLine) {
  fill(42);
  EXPECT_TRUE(call_ok("clear_logs").is_null());
  auto page = call_ok("get_logs");
  ASSERT_EQ(page["entries"].size(), 1u);
  EXPECT_EQ(page["total_count"], 1);
  const auto& entry = page["entries"][0];
  EXPECT_EQ(entry["level"], "INFO");
  EXPECT_EQ(entry["target"], "orvane_lib::commands::logs");
  EXPECT_EQ(entry["message"], "Log buffer cleared");
}

}  // namespace
}  // namespace orvane
