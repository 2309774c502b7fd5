// send_diagnostic_logs through the dispatcher against a loopback upload endpoint: exactly what is
// sent, how each answer is read, and that no secret or remote answer reaches the log or the upload.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "base/identity.hpp"
#include "logging/log_buffer.hpp"
#include "logging/logger.hpp"
#include "support/vacant_port.hpp"
#include "support/test_files.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/release_service_fake.hpp"
#include "support/wordpress_fake.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Points the upload at a local service for the whole test. The members depend on their order: `db`
// needs `fx`, and `upload` needs `service` and is destroyed before it.
class LogUpload : public ::testing::Test {
 protected:
  testing::AppFixture fx;
  DbConnection& db = *fx.state->db;
  testing::ReleaseServiceFake service;
  std::unique_ptr<testing::ScopedEnv> upload = service.redirect();

  // For fixed statements; the SQL is printed on failure. Text that needs binding goes through
  // execute directly.
  void run(const std::string& sql) { ASSERT_TRUE(execute(db, sql)) << sql; }
  // Filters by path, so requests to other addresses of the same fake do not count as uploads.
  std::vector<testing::ReleaseRequest> uploads() const { return service.requests_to("/logs/upload"); }
};

// Compares the complete request: its method, header names, exact bytes and content. A new field or
// header therefore fails this test until it is added here on purpose.
TEST_F(LogUpload, SendsTheReportAsCompactJsonWithNothingElse) {
  ASSERT_TRUE(set_setting_value(db, "ai_provider", "anthropic"));
  ASSERT_TRUE(set_setting_value(db, "ai_chat_model", "claude-haiku-4-5-20251001"));
  // The two sites differ in created_at and in last_crawl_at, to show the newest-first order and a
  // null crawl time in the report.
  run("INSERT INTO sites (id, name, base_url, username, app_password_encrypted, last_crawl_at, created_at) VALUES "
      "('a', 'Older blog', 'https://a.example', 'admin', '[stored]', '2026-01-03T04:05:06+00:00', '2026-01-01 00:00:00'),"
      "('b', 'Newer shop', 'https://b.example', 'admin', '[stored]', NULL, '2026-01-02 00:00:00')");
  // Site "a" gets three posts, of which one has clean content, so its counts are 3 and 1. Site "b"
  // gets none and must still appear, with zeros.
  run("INSERT INTO posts (id, site_id, type, content_markdown, content_clean) VALUES "
      "(1, 'a', 'post', 'm', 'c'), (2, 'a', 'page', 'm', NULL), (3, 'a', 'post', NULL, NULL)");
  // Two chunks with one embedded_at set give total_chunks 2 and embedded_chunks 1.
  run("INSERT INTO chunks (id, site_id, post_id, chunk_index, content, content_hash, embedded_at) VALUES "
      "('a_1_0', 'a', 1, 0, 't', 'h', '2026-01-03T00:00:00+00:00'), ('a_1_1', 'a', 1, 1, 't', 'h', NULL)");
  // Cleared after the setup, which leaves the two lines below as the expected log.
  log_buffer()->clear();
  log::info("orvane_lib::test", "first line");
  log::warn("orvane_lib::test", "second line");
  // Taken before the call. It supplies the expected `logs`, and the comparison at the end shows
  // that sending neither added nor removed a line.
  const auto logged = log_buffer()->all();

  auto answer = fx.call("send_diagnostic_logs");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, (json{{"success", true}, {"id", "upload-1"}, {"error", nullptr}}));

  const auto all = uploads();
  ASSERT_EQ(all.size(), 1u);
  const auto& sent = all.front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // Collected as a set and compared whole, so an additional header, such as one naming the client,
  // would fail the test.
  std::set<std::string> names;
  for (const auto& [name, value] : sent.headers)
    if (name.find('_') == std::string::npos) names.insert(name);  // the server's own REMOTE_ADDR etc.
  EXPECT_EQ(names, (std::set<std::string>{"accept", "accept-encoding", "content-length", "content-type", "host"}));

  const auto body = ordered_json::parse(sent.body);
  // Parsing into ordered_json keeps the keys as received and dump() writes no spaces, so equality
  // means the body had none either.
  EXPECT_EQ(sent.body, body.dump()) << "compact, in the report's own key order";
  // The order of the keys counts: ordered_json objects are equal only if their members come in the
  // same order. embedding_model was not set and has to be sent as null, not left out.
  ordered_json expected = {
      {"app_version", "0.4.0"},
      {"os", "linux x86_64"},
      {"provider", "anthropic"},
      {"chat_model", "claude-haiku-4-5-20251001"},
      {"embedding_model", nullptr},
      {"site_count", 2},
      {"sites", ordered_json::array({
                    {{"name", "Newer shop"}, {"post_count", 0}, {"posts_with_clean", 0}, {"total_chunks", 0},
                     {"embedded_chunks", 0}, {"last_crawl_at", nullptr}},
                    {{"name", "Older blog"}, {"post_count", 3}, {"posts_with_clean", 1}, {"total_chunks", 2},
                     {"embedded_chunks", 1}, {"last_crawl_at", "2026-01-03T04:05:06+00:00"}},
                })},
      {"logs", ordered_json::array()},
  };
  for (const auto& e : logged) expected["logs"].push_back(to_json(e));
  EXPECT_EQ(body, expected);
  EXPECT_EQ(log_buffer()->all(), logged) << "nothing logged, nothing cleared";
}

// With no settings, sites or log lines the fields are still there, as null, 0 or an empty array.
TEST_F(LogUpload, AnEmptyInstallationStillSendsItsReport) {
  log_buffer()->clear();
  auto answer = fx.call("send_diagnostic_logs");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const auto body = json::parse(uploads().at(0).body);
  EXPECT_EQ(body["provider"], nullptr);
  EXPECT_EQ(body["chat_model"], nullptr);
  EXPECT_EQ(body["embedding_model"], nullptr);
  EXPECT_EQ(body["site_count"], 0);
  EXPECT_EQ(body["sites"], json::array());
  EXPECT_EQ(body["logs"], json::array());
}

TEST_F(LogUpload, AFullBufferGoesWhole) {
  log_buffer()->clear();
  // One entry more than the buffer holds: entry 1 is dropped, and the 5000 from 2 to 5001 are sent
  // without a further limit.
  for (int i = 1; i <= 5001; ++i) log::info("orvane_lib::test", "entry {}", i);
  ASSERT_TRUE(fx.call("send_diagnostic_logs").ok);
  const auto logs = json::parse(uploads().at(0).body)["logs"];
  ASSERT_EQ(logs.size(), 5000u);
  EXPECT_EQ(logs.front()["message"], "entry 2");
  EXPECT_EQ(logs.back()["message"], "entry 5001");
}

TEST_F(LogUpload, FreeTextFieldsAreEscapedLikeLogLines) {
  // Whoever reads the report sees each field as it reads the log: nothing breaks a line, hides
  // text or shows the rest reordered. Letters, CJK and emoji stay as they are.
  const std::string raw = "Shop\u202e\u2066gpj.exe\u2069\u2028\n\u0085\u200b\ufeff\U000e0041 \u00e9\u4e2d\U0001f600";
  const std::string escaped = "Shop\\u202e\\u2066gpj.exe\\u2069\\u2028\\n\\u0085\\u200b\\ufeff\\u{e0041} \u00e9\u4e2d\U0001f600";
  // Each setting starts with further direction marks or separators of its own, so that more
  // characters are covered than the shared text holds.
  ASSERT_TRUE(set_setting_value(db, "ai_provider", "openai\u200f\u061c" + raw));
  ASSERT_TRUE(set_setting_value(db, "ai_chat_model", "gpt\u202b" + raw));
  ASSERT_TRUE(set_setting_value(db, "ai_embedding_model", "text\u2029" + raw));
  ASSERT_TRUE(execute(db, "INSERT INTO sites (id, name, base_url, username, app_password_encrypted, created_at) VALUES "
                          "('a', ?1, 'https://a.example', 'admin', '[stored]', '2026-01-01 00:00:00')",
                      raw));
  // The same text through the logger, to show that fields and log lines end up with the same
  // escapes.
  log::warn("orvane_lib::test", "Renamed site to {}", raw);

  ASSERT_TRUE(fx.call("send_diagnostic_logs").ok);
  const std::string sent = uploads().at(0).body;
  const auto body = json::parse(sent);
  EXPECT_EQ(body["provider"], "openai\\u200f\\u061c" + escaped);
  EXPECT_EQ(body["chat_model"], "gpt\\u202b" + escaped);
  EXPECT_EQ(body["embedding_model"], "text\\u2029" + escaped);
  EXPECT_EQ(body["sites"].at(0)["name"], escaped);
  EXPECT_EQ(body["logs"].back()["message"], "Renamed site to " + escaped);
  // Searches the body as sent, before parsing, for the raw UTF-8 bytes.
  for (const char* raw_character : {"\u202e", "\u2028", "\u0085", "\ufeff", "\U000e0041"})
    EXPECT_EQ(sent.find(raw_character), std::string::npos);
}

// A well-formed 2xx answer becomes the reply even when the service says no: "quota exceeded" is a
// successful call with `success` false. Another status or an unreadable body makes the command
// fail.
TEST_F(LogUpload, TheEndpointsAnswerIsTheReplyOrAnError) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    json reply;  // null: an error starting with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"only success", 200, R"({"success":true})", {{"success", true}, {"id", nullptr}, {"error", nullptr}}, ""},
      {"refused by the service, extra keys", 200, R"({"success":false,"error":"quota exceeded","retry":3})",
       {{"success", false}, {"id", nullptr}, {"error", "quota exceeded"}}, ""},
      {"201 with every key", 201, R"({"error":null,"id":"u-9","success":true})",
       {{"success", true}, {"id", "u-9"}, {"error", nullptr}}, ""},
      {"empty body", 200, "", nullptr, "Failed to parse response: "},
      {"an HTML page", 200, "<html><body>Hi</body></html>", nullptr, "Failed to parse response: "},
      {"no success", 200, R"({"id":"x"})", nullptr, "Failed to parse response: missing field `success`"},
      {"success of another type", 200, R"({"success":"yes"})", nullptr, "Failed to parse response: invalid type"},
      {"a repeated key", 200, R"({"success":true,"success":false})", nullptr, "Failed to parse response: "},
      {"id of another type", 200, R"({"success":true,"id":7})", nullptr, "Failed to parse response: invalid type"},
      {"404, body not read", 404, R"({"success":true})", nullptr, "Server returned 404 Not Found"},
      {"500", 500, "", nullptr, "Server returned 500 Internal Server Error"},
      {"a code without a phrase", 599, "", nullptr, "Server returned 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The content type follows the body, so the HTML case looks like a real web page while the
    // empty body still claims to be JSON.
    service.set_upload_answer(c.status, c.body, c.status == 200 && c.body.starts_with("<") ? "text/html" : "application/json");
    auto answer = fx.call("send_diagnostic_logs");
    if (c.reply.is_null()) {
      EXPECT_FALSE(answer.ok) << answer.value.dump();
      EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
      // Errors made from the status are fixed text and are compared whole. Parse errors end in the
      // parser's own wording, so for those the prefix is enough. The 404 case carries a valid body
      // to show that the status decides first.
      if (c.status != 200) {
        EXPECT_EQ(answer.error(), c.error);
      }
    } else {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.value, c.reply);
    }
  }
}

TEST_F(LogUpload, FailuresBeforeAnAnswer) {
  {
    // Limited to this block, so that the second call has the fake's address again and the empty
    // list of uploads below means something.
    testing::ScopedEnv nowhere("ORVANE_TEST_RELEASE_SERVICE_URL", testing::vacant_loopback_url());
    auto answer = fx.call("send_diagnostic_logs");
    EXPECT_TRUE(answer.error().starts_with("Failed to send logs: error sending request: ")) << answer.error();
  }
  // The site list is part of the report, so failing to read it ends the command before a request
  // is made.
  run("DROP TABLE sites");
  EXPECT_EQ(fx.call("send_diagnostic_logs").error(), "Database error: no such table: sites");
  EXPECT_TRUE(uploads().empty()) << "nothing is sent without the site list";
}

// Known keys and passwords go through the commands that handle them, vendors and WordPress answer
// with bodies of their own; afterwards neither the log nor the upload holds any of it.
TEST_F(LogUpload, NoSecretOrRemoteAnswerReachesTheLogOrTheUpload) {
  // Declared ahead of the fakes, so it is destroyed after them; it uses the fixture's database,
  // which outlives the test body.
  testing::ApiKeyStoreGuard keys{db};
  testing::OpenAiFake openai;
  auto redirect = openai.redirect();
  const std::string api_key = "sk-test-4be1c0ffee-secret";
  // Echoes a masked form of the key. The needle "sk-test-4b" further down is the part that
  // survives the masking, and searching for the full key would miss it.
  const std::string vendor_body =
      R"({"error":{"message":"Incorrect API key provided: sk-test-4b***et. REMOTE-OPENAI-BODY","code":"invalid_api_key"}})";
  // For the test_api_key call below. The answers for the diagnostics are queued later, just before
  // they are needed.
  openai.enqueue({401, vendor_body});

  testing::WordPressFake wordpress;
  const std::string password = "wxyz 1234 abcd 5678";
  wordpress.set_user("editor", password, "Editor");

  auto call = [&](const std::string& name, const json& args = json::object()) { return fx.call(name, args); };
  ASSERT_TRUE(call("save_api_key", {{"provider", "openai"}, {"apiKey", api_key}}).ok);
  // A refused key is a result, not a failed command: the reply has to exist and say `success`
  // false.
  EXPECT_FALSE(call("test_api_key", {{"provider", "openai"}, {"apiKey", api_key}}).value["success"].get<bool>());
  auto added = call("add_site", {{"request", {{"name", "Blog"}, {"url", wordpress.base_url()},
                                              {"username", "editor"}, {"app_password", password}}}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_TRUE(call("test_wp_connection", {{"url", wordpress.base_url()}, {"username", "editor"}, {"appPassword", password}}).ok);

  // Now every vendor and site answer carries words of its own.
  openai.enqueue({401, vendor_body});
  // The second of two, as the diagnostics send a key test and an embedding request.
  openai.enqueue({401, vendor_body});
  // Set after add_site and test_wp_connection, which need a working login to succeed.
  wordpress.answer("GET", "/wp-json/wp/v2/users/me", testing::FakeAnswer(418, "REMOTE-WORDPRESS-BODY"));
  wordpress.answer("GET", "/wp-json/orvane/v1/check", testing::FakeAnswer(418, "REMOTE-PLUGIN-BODY"));
  auto diagnostics = call("run_diagnostics");
  ASSERT_TRUE(diagnostics.ok) << diagnostics.value.dump();
  // The user sees the answers in the checks...
  EXPECT_NE(diagnostics.value.dump().find("REMOTE-WORDPRESS-BODY"), std::string::npos);
  // Sent after the diagnostics, so the upload contains the lines they logged.
  ASSERT_TRUE(call("send_diagnostic_logs").ok);

  std::string logs;
  for (const auto& e : log_buffer()->all())
    logs += e.timestamp + " " + e.level + " " + e.target + " " + e.message + "\n";
  const std::string sent = uploads().at(0).body;
  // The password also travels encoded, as "editor:" plus the password in base64, and a search for
  // the plain text would not find that form.
  const std::string basic = testing::base64_of("editor:" + password);
  // ...but the log and the upload carry none of them.
  for (const std::string& needle :
       {api_key, std::string("sk-test-4b"), password, basic, std::string("Authorization"), std::string("Bearer"),
        std::string("REMOTE-OPENAI-BODY"), std::string("REMOTE-WORDPRESS-BODY"), std::string("REMOTE-PLUGIN-BODY")}) {
    // Checked in both places: the log with its timestamps, levels and targets, and the body
    // exactly as it was sent.
    EXPECT_EQ(logs.find(needle), std::string::npos) << needle << " in the log:\n" << logs;
    EXPECT_EQ(sent.find(needle), std::string::npos) << needle << " in the upload";
  }
  // Shows that the failure was logged at all; with an empty log the searches above would pass
  // without proving anything.
  EXPECT_NE(logs.find("Diagnostics: WordPress auth failed for Blog"), std::string::npos) << logs;
}

}  // namespace
}  // namespace orvane
