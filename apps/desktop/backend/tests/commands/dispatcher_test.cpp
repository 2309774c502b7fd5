#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "base/bounded_excerpt.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "app/jobs.hpp"
#include "app/runtime.hpp"
#include "logging/log_buffer.hpp"
#include "base/panic.hpp"
#include "storage/db/statement.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using testing::AppFixture;
using nlohmann::json;

// A table whose bodies echo what they read, for driving the argument readers.
const CommandTable& reader_table() {
  static const CommandTable table = [] {
    CommandTable t;
    t.set("get_opportunities", [](CommandContext& ctx) -> CommandReply {
      auto site = ctx.args.text("siteId");
      if (!site) return tl::unexpected(site.error());
      auto status = ctx.args.optional_text("status");
      if (!status) return tl::unexpected(status.error());
      auto page = ctx.args.optional_u32("page");
      if (!page) return tl::unexpected(page.error());
      auto per_page = ctx.args.optional_u32("perPage");
      if (!per_page) return tl::unexpected(per_page.error());
      nlohmann::ordered_json out;
      out["site"] = *site;
      out["status"] = *status ? nlohmann::ordered_json(**status) : nullptr;
      out["page"] = *page ? nlohmann::ordered_json(**page) : nullptr;
      out["per_page"] = *per_page ? nlohmann::ordered_json(**per_page) : nullptr;
      return out;
    });
    t.set("get_logs", [](CommandContext& ctx) -> CommandReply {
      auto n = ctx.args.optional_usize("count");
      if (!n) return tl::unexpected(n.error());
      return *n ? nlohmann::ordered_json(**n) : nlohmann::ordered_json(nullptr);
    });
    t.set("apply_opportunities_batch", [](CommandContext& ctx) -> CommandReply {
      auto ids = ctx.args.text_list("opportunityIds");
      if (!ids) return tl::unexpected(ids.error());
      return nlohmann::ordered_json(*ids);
    });
    t.set("add_site", [](CommandContext& ctx) -> CommandReply {
      auto req = ctx.args.value("request");
      if (!req) return tl::unexpected(req.error());
      return nlohmann::ordered_json::parse(req->dump());
    });
    t.set("get_sites", [](CommandContext&) -> CommandReply { panic("body broke an invariant"); });
    t.set("get_site", [](CommandContext&) -> CommandReply { throw std::out_of_range("vector index"); });
    t.set("delete_site", [](CommandContext&) -> CommandReply { throw 42; });
    t.set("reset_site_data", [](CommandContext&) -> CommandReply {
      return tl::unexpected(std::string("Fetching posts: something failed"));
    });
    t.set("get_app_version", [](CommandContext& ctx) -> CommandReply {
      return nlohmann::ordered_json(ctx.app.version());
    });
    return t;
  }();
  return table;
}

TEST(Dispatcher, UnknownNamesAreNotRecognised) {
  AppFixture fx;
  for (const char* name : {"get_sitez", "Get_Sites", "get_sites ", " get_sites", "", "GREET", "a_name_that_is_far_too_long_to_be_known"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    bool recognised = dispatch_command(fx.app(), name, nullptr, [&](bool, const std::string&) { answered = true; });
    EXPECT_FALSE(recognised);
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(CommandTable::names().size(), 42u);
}

TEST(Dispatcher, GreetIsAnsweredOnTheCallingThread) {
  AppFixture fx;
  const json args = {{"name", "Ada"}};
  std::thread::id answered_on;
  std::string reply;
  ASSERT_TRUE(dispatch_command(fx.app(), "greet", &args, [&](bool ok, const std::string& j) {
    EXPECT_TRUE(ok);
    answered_on = std::this_thread::get_id();
    reply = json::parse(j).get<std::string>();
  }));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_NE(reply.find("Ada"), std::string::npos);
  auto missing = fx.call("greet", json::object());
  EXPECT_EQ(missing.error(), "invalid args `name` for command `greet`: command greet missing required key name");
}

TEST(Dispatcher, ArgumentFailuresUseTheShellTexts) {
  AppFixture fx;
  struct Case {
    const char* command;
    std::optional<json> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"get_setting", json::object(),
       "invalid args `key` for command `get_setting`: command get_setting missing required key key"},
      {"get_setting", json{{"key", 5}},
       "invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a string"},
      {"get_setting", json{{"key", nullptr}},
       "invalid args `key` for command `get_setting`: invalid type: null, expected a string"},
      {"get_setting", json{{"key", true}},
       "invalid args `key` for command `get_setting`: invalid type: boolean `true`, expected a string"},
      {"get_setting", json{{"key", json::array()}},
       "invalid args `key` for command `get_setting`: invalid type: sequence, expected a string"},
      {"get_setting", std::nullopt,
       "invalid args `key` for command `get_setting`: command get_setting expected a value for key key but the "
       "IPC call used a bytes payload"},
      {"set_setting", json{{"key", "k"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {"set_setting", json{{"key", "k"}, {"value", 1.5}},
       "invalid args `value` for command `set_setting`: invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto answer = fx.call(c.command, c.args);
    ASSERT_TRUE(answer.recognised);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(Dispatcher, ArgumentKindsOfEveryReader) {
  AppFixture fx;
  struct Case {
    const char* command;
    json args;
    std::optional<std::string> error;  // none: success
    json reply = nullptr;
  };
  const std::vector<Case> cases = {
      {"get_opportunities", json{{"siteId", "s"}}, std::nullopt,
       json{{"site", "s"}, {"status", nullptr}, {"page", nullptr}, {"per_page", nullptr}}},
      {"get_opportunities", json{{"siteId", "s"}, {"page", nullptr}, {"perPage", nullptr}, {"status", nullptr}},
       std::nullopt, json{{"site", "s"}, {"status", nullptr}, {"page", nullptr}, {"per_page", nullptr}}},
      {"get_opportunities", json{{"siteId", "s"}, {"page", 2}, {"perPage", 4294967295u}, {"status", "pending"}},
       std::nullopt, json{{"site", "s"}, {"status", "pending"}, {"page", 2}, {"per_page", 4294967295u}}},
      {"get_opportunities", json{{"siteId", "s"}, {"page", -1}},
       "invalid args `page` for command `get_opportunities`: invalid value: integer `-1`, expected u32"},
      {"get_opportunities", json{{"siteId", "s"}, {"page", 1.5}},
       "invalid args `page` for command `get_opportunities`: invalid type: floating point `1.5`, expected u32"},
      {"get_opportunities", json{{"siteId", "s"}, {"page", 2.0}},
       "invalid args `page` for command `get_opportunities`: invalid type: floating point `2.0`, expected u32"},
      {"get_opportunities", json{{"siteId", "s"}, {"perPage", 4294967296u}},
       "invalid args `perPage` for command `get_opportunities`: invalid value: integer `4294967296`, expected u32"},
      {"get_opportunities", json{{"siteId", "s"}, {"page", "3"}},
       "invalid args `page` for command `get_opportunities`: invalid type: string \"3\", expected u32"},
      // A long value is echoed as an excerpt that gives its length.
      {"get_opportunities", json{{"siteId", "s"}, {"page", std::string(5000, '9')}},
       "invalid args `page` for command `get_opportunities`: invalid type: string \"" + std::string(kExcerptLimit, '9') +
           "\"... (5000 bytes in all), expected u32"},
      {"get_opportunities", json{{"siteId", "s"}, {"status", 7}},
       "invalid args `status` for command `get_opportunities`: invalid type: integer `7`, expected a string"},
      {"get_opportunities", json{{"siteid", "s"}},
       "invalid args `siteId` for command `get_opportunities`: command get_opportunities missing required key "
       "siteId"},
      {"get_logs", json{{"count", 18446744073709551615u}}, std::nullopt, json(18446744073709551615u)},
      {"get_logs", json{{"count", -5}},
       "invalid args `count` for command `get_logs`: invalid value: integer `-5`, expected usize"},
      {"apply_opportunities_batch", json{{"opportunityIds", {"a", "b"}}}, std::nullopt, json{"a", "b"}},
      {"apply_opportunities_batch", json{{"opportunityIds", json::array()}}, std::nullopt, json::array()},
      {"apply_opportunities_batch", json{{"opportunityIds", {"a", 1}}},
       "invalid args `opportunityIds` for command `apply_opportunities_batch`: invalid type: integer `1`, "
       "expected a string"},
      {"apply_opportunities_batch", json{{"opportunityIds", "a"}},
       "invalid args `opportunityIds` for command `apply_opportunities_batch`: invalid type: string \"a\", "
       "expected a sequence"},
      {"add_site", json{{"request", {{"name", "n"}}}}, std::nullopt, json{{"name", "n"}}},
      {"add_site", json{{"request", "n"}}, std::nullopt, json("n")},
      {"add_site", json::object(),
       "invalid args `request` for command `add_site`: command add_site missing required key request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = fx.call_on(reader_table(), c.command, c.args);
    ASSERT_TRUE(answer.recognised);
    if (c.error) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.value, c.reply);
    }
  }
}

TEST(Dispatcher, EveryCallIsAnsweredExactlyOnceEvenWhenTheBodyPanics) {
  AppFixture fx;
  struct Case {
    const char* command;
    bool ok;
    std::string contains;
  };
  const Case cases[] = {
      {"get_sites", false, "body broke an invariant"},
      {"get_site", false, "vector index"},
      {"delete_site", false, "panicked"},
      {"reset_site_data", false, "Fetching posts: something failed"},
      {"get_app_version", true, ORVANE_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::atomic<int> answers{0};
    std::promise<std::pair<bool, std::string>> first;
    auto future = first.get_future();
    const json args = json::object();
    ASSERT_TRUE(dispatch_command_with(reader_table(), fx.app(), c.command, &args,
                                      [&](bool ok, const std::string& j) {
                                        if (answers.fetch_add(1) == 0) first.set_value({ok, j});
                                      }));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [ok, j] = future.get();
    EXPECT_EQ(ok, c.ok);
    EXPECT_NE(json::parse(j).get<std::string>().find(c.contains), std::string::npos) << j;
    // The body's task has ended (nothing of it still running or queued): no second answer can follow.
    ASSERT_TRUE(runtime::worker_pool().wait_idle(std::chrono::seconds(30)));
    EXPECT_EQ(answers.load(), 1);
  }
  // Failures that did not come through orvane::panic are recorded by the task boundary itself
  // (panics raised through it are recorded by the hook that init_logging installs).
  int panics = 0;
  for (const auto& e : log_buffer()->all()) {
    if (e.target == "panic" && e.level == "ERROR" && e.message.rfind("PANIC at ", 0) == 0) ++panics;
  }
  EXPECT_GE(panics, 2);
}

TEST(Dispatcher, PanicInsideAJobFailsTheJobAndStillAnswers) {
  AppFixture fx;
  const auto site = fx.insert_site();
  CommandTable table;
  table.set("crawl_site", [](CommandContext& ctx) -> CommandReply {
    auto guard = begin_job(ctx.state, ctx.args.text("siteId").value(), JobType::Crawling);
    if (!guard) return tl::unexpected(guard.error());
    panic("crawl body broke an invariant");
  });
  auto answer = fx.call_on(table, "crawl_site", json{{"siteId", site}});
  ASSERT_TRUE(answer.recognised);
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("crawl body broke an invariant"), std::string::npos) << answer.error();
  EXPECT_FALSE(find_active_job(*fx.state, site).has_value());
  auto row = query_row<std::string>(
      *fx.state->db, "SELECT status || '|' || error FROM jobs WHERE site_id = ?1",
      [](const Statement& r) { return r.text(0); }, site);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, std::optional<std::string>("failed|Job interrupted unexpectedly"));
  // The site is free again.
  EXPECT_TRUE(ensure_no_running_job(*fx.state, site).has_value());
}

TEST(Dispatcher, ReplyTextIsTheBodysOwnErrorText) {
  AppFixture fx;
  auto answer = fx.call_on(reader_table(), "reset_site_data");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, json("Fetching posts: something failed"));
}

TEST(Dispatcher, StateCommandsBeforeSetupFailWithoutRunningTheBody) {
  AppHandle bare(kAppIdentifier, ORVANE_VERSION);
  std::promise<std::pair<bool, std::string>> done;
  auto future = done.get_future();
  const json args = {{"key", "k"}};
  ASSERT_TRUE(dispatch_command(bare, "get_setting", &args,
                               [&](bool ok, const std::string& j) { done.set_value({ok, j}); }));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [ok, j] = future.get();
  EXPECT_FALSE(ok);
  EXPECT_NE(j.find("state not managed"), std::string::npos);
}

TEST(Dispatcher, LongCommandsRunAtTheSameTime) {
  AppFixture fx;
  std::latch both_started(2);
  CommandTable table;
  auto body = [&](CommandContext& ctx) -> CommandReply {
    both_started.count_down();
    // Finishes only when the other call runs too.
    if (!both_started.try_wait()) both_started.wait();
    return nlohmann::ordered_json(ctx.args.text("siteId").value());
  };
  table.set("crawl_site", body);
  std::promise<std::string> a, b;
  const json args_a = {{"siteId", "a"}}, args_b = {{"siteId", "b"}};
  dispatch_command_with(table, fx.app(), "crawl_site", &args_a, [&](bool, const std::string& j) { a.set_value(j); });
  dispatch_command_with(table, fx.app(), "crawl_site", &args_b, [&](bool, const std::string& j) { b.set_value(j); });
  auto fa = a.get_future(), fb = b.get_future();
  ASSERT_EQ(fa.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(fa.get(), "\"a\"");
  EXPECT_EQ(fb.get(), "\"b\"");
}

}  // namespace
}  // namespace orvane
