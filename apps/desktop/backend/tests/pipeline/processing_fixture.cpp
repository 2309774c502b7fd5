/*
 * Drives whole processing runs through the command table against local fakes. SetUp builds on the
 * site fixture, points OpenAI traffic at the fake and installs the commands; a test then stores a
 * key, crawls a site and processes it. What happened is read back from the recorded events, the
 * fake's request log, the database and the collection directory. The free functions make post
 * bodies and scripted replies for those runs.
 */
#include "pipeline/processing_fixture.hpp"

#include <sqlite3.h>

#include "base/identity.hpp"
#include "commands/processing.hpp"
#include "storage/secrets.hpp"
#include "vector/collection_name.hpp"

namespace orvane::testing {

std::string words(int n, const std::string& tag) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + tag + std::to_string(i);
  return s;
}

// Two headed sections of 40 words each. When cleaning falls back to the raw Markdown, the job
// tests count two chunks for such a post. The "x" keeps the words of the second section distinct
// from the first.
std::string article_html(const std::string& tag) {
  return "<article><h2>About " + tag + "</h2><p>" + words(40, tag) + "</p><h2>More " + tag + "</h2><p>" +
         words(40, tag + "x") + "</p></article>";
}

FakeReply chat_reply(const std::string& text) {
  nlohmann::json body = {{"id", "chatcmpl-scripted"},
                         {"object", "chat.completion"},
                         {"choices", nlohmann::json::array({{{"index", 0},
                                                             {"message", {{"role", "assistant"}, {"content", text}}},
                                                             {"finish_reason", "stop"}}})}};
  return FakeReply{200, body.dump()};
}

// `count` is independent of how many texts were sent, so a test can answer a batch of two with one
// vector and provoke a count mismatch.
FakeReply embeddings_reply(std::size_t count, std::size_t dimension) {
  nlohmann::json data = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", fake_embedding("v" + std::to_string(i), dimension)}});
  }
  return FakeReply{200, nlohmann::json{{"object", "list"}, {"data", data}}.dump()};
}

FakeReply bad_request_reply() {
  return FakeReply{400, R"({"error":{"message":"This model's maximum context length is 8192 tokens","type":"invalid_request_error"}})"};
}

// Retries still happen, but the wait between them costs no time. The 20-second limits apply per
// attempt and show up in the timeout log lines.
pipeline::ProcessingOptions fast_options() {
  pipeline::ProcessingOptions options;
  options.retry.sleep = [](std::chrono::milliseconds) {};
  options.clean_attempt_limit = std::chrono::seconds(20);
  options.embed_attempt_limit = std::chrono::seconds(20);
  return options;
}

// The base comes first because it provides the app whose database the key guard takes.
void ProcessingFixture::SetUp() {
  SiteFixture::SetUp();
  redirect = openai.redirect();
  openai.set_dimension(1536);
  keys = std::make_unique<ApiKeyStoreGuard>(*app.state->db);
  install(fast_options());
}

void ProcessingFixture::TearDown() {
  keys.reset();
  redirect.reset();
}

// Builds a fresh table each time, so a test can call this again to swap the options; the crawl
// commands must then be registered anew as well.
void ProcessingFixture::install(pipeline::ProcessingOptions options) {
  table = std::make_unique<CommandTable>();
  register_crawl_commands(*table);
  install_processing_commands(*table, std::move(options));
}

void ProcessingFixture::store_key() {
  auto stored = set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-test");
  ASSERT_TRUE(stored) << stored.error();
}

// ASSERT macros need a void function and leave only this helper, not the calling test. Hence
// `process` returns its answer for the test to judge.
void ProcessingFixture::crawl(const std::string& site_id) {
  auto answer = call("crawl_site", {{"siteId", site_id}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
}

CommandAnswer ProcessingFixture::process(const std::string& site_id) {
  return call("process_and_embed_site", {{"siteId", site_id}});
}

CommandAnswer ProcessingFixture::call(const std::string& name, const nlohmann::json& args) {
  return app.call_on(*table, name, args);
}

std::vector<Report> ProcessingFixture::process_events() const {
  std::vector<Report> out;
  for (const auto& e : app.events_named("process_progress")) {
    out.push_back({e.payload["phase"], e.payload["current"], e.payload["total"], e.payload["message"]});
  }
  return out;
}

std::vector<RecordedRequest> ProcessingFixture::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : openai.requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::filesystem::path ProcessingFixture::collection_dir(const std::string& site_id) const {
  return app.data_dir() / "vectors" / vector::collection_name(site_id);
}

// The connection stays locked until the statement is done. SQLite's own message is added to the
// failure text.
void ProcessingFixture::sql(const std::string& statement) {
  auto guard = lock_connection(*app.state->db);
  ASSERT_TRUE(guard);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(guard->handle(), statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
}

}  // namespace orvane::testing
