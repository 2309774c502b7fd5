// The AI settings commands through the real dispatcher. The fixture hands replies back as parsed
// JSON, so key order is the reply records' own tests' business.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "logging/log_buffer.hpp"
#include "base/identity.hpp"
#include "storage/db/settings.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using orvane::testing::FakeFailure;

class AiSettingsCommandsTest : public ::testing::Test {
 protected:
  orvane::testing::AppFixture fx;
  DbConnection& db = *fx.state->db;
  orvane::testing::ApiKeyStoreGuard keys{db};

  void set(const char* key, const char* value) { ASSERT_TRUE(set_setting_value(db, key, value)); }
  std::optional<std::string> setting(const char* key) { return get_setting_value(db, key).value(); }
  void store_key(const char* word, const char* key) { ASSERT_TRUE(set_secret(db, kAppIdentifier, api_key_entry(word), key)); }

  // A site with one embedded chunk.
  void add_embedded_chunk() {
    const auto site = fx.insert_site();
    auto guard = db.lock();
    ASSERT_TRUE(guard);
    const std::string sql = "INSERT INTO chunks (id, site_id, post_id, chunk_index, content, content_hash, "
                            "embedding_model, embedded_at) VALUES ('" + site + "_1_0', '" + site +
                            "', 1, 0, 'text', 'h', 'OpenAI', '2026-01-01T00:00:00+00:00')";
    ASSERT_EQ(sqlite3_exec(guard->handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  json call_ok(const std::string& name, const json& args = json::object()) {
    auto answer = fx.call(name, args);
    EXPECT_TRUE(answer.recognised) << name;
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
};

TEST_F(AiSettingsCommandsTest, GetOnEmptySettings) {
  auto reply = call_ok("get_ai_settings");
  EXPECT_EQ(reply, json::parse(R"({"provider":"openai","embedding_model":null,"chat_model":null,"has_api_key":false})"));
  store_key("openai", "sk");
  EXPECT_EQ(call_ok("get_ai_settings")["has_api_key"], true);
}

TEST_F(AiSettingsCommandsTest, GetReportsTheStoredWordAndItsKey) {
  set("ai_provider", "OpenAI");
  set("ai_embedding_model", "");
  store_key("openai", "sk");
  auto reply = call_ok("get_ai_settings");
  EXPECT_EQ(reply["provider"], "OpenAI");
  EXPECT_EQ(reply["embedding_model"], "");
  EXPECT_EQ(reply["has_api_key"], true);

  set("ai_provider", "mystery");
  EXPECT_EQ(call_ok("get_ai_settings")["has_api_key"], false);
  set("ai_provider", "ollama");
  EXPECT_EQ(call_ok("get_ai_settings")["has_api_key"], true);
  set("ai_provider", "anthropic");
  store_key("voyage", "v");
  EXPECT_EQ(call_ok("get_ai_settings")["has_api_key"], false);
}

TEST_F(AiSettingsCommandsTest, SwitchingProviderWarnsWhenSitesHaveVectors) {
  set("ai_provider", "openai");
  set("ai_embedding_model", "text-embedding-3-large");
  set("ai_chat_model", "gpt-4.1");
  add_embedded_chunk();
  auto reply = call_ok("save_ai_settings", {{"provider", "ollama"}});
  EXPECT_EQ(reply, "Embedding dimensions changed (3072 \xE2\x86\x92 768). You need to re-process your sites for the "
                   "new provider to work correctly.");
  EXPECT_EQ(setting("ai_provider"), "ollama");
  EXPECT_EQ(setting("ai_embedding_model"), "");
  EXPECT_EQ(setting("ai_chat_model"), "");
}

TEST_F(AiSettingsCommandsTest, SwitchingWithoutVectorsIsQuiet) {
  set("ai_provider", "openai");
  set("ai_embedding_model", "text-embedding-3-large");
  fx.insert_site();
  EXPECT_TRUE(call_ok("save_ai_settings", {{"provider", "ollama"}, {"chatModel", "llama3.2"}}).is_null());
  EXPECT_EQ(setting("ai_chat_model"), "llama3.2");
  EXPECT_EQ(setting("ai_embedding_model"), "");
}

TEST_F(AiSettingsCommandsTest, SameProviderKeepsModelsNotGiven) {
  set("ai_provider", "openai");
  set("ai_embedding_model", "text-embedding-3-small");
  add_embedded_chunk();
  EXPECT_TRUE(call_ok("save_ai_settings", {{"provider", "openai"}, {"chatModel", "gpt-4.1"}, {"embeddingModel", nullptr}})
                  .is_null());
  EXPECT_EQ(setting("ai_embedding_model"), "text-embedding-3-small");
  EXPECT_EQ(setting("ai_chat_model"), "gpt-4.1");
  auto reply = call_ok("save_ai_settings", {{"provider", "openai"}, {"embeddingModel", "text-embedding-3-large"}});
  EXPECT_EQ(reply, "Embedding dimensions changed (1536 \xE2\x86\x92 3072). You need to re-process your sites for the "
                   "new provider to work correctly.");
}

TEST_F(AiSettingsCommandsTest, ACapitalisedWordCountsAsAChange) {
  set("ai_provider", "openai");
  set("ai_embedding_model", "text-embedding-3-large");
  set("ai_chat_model", "gpt-4.1");
  add_embedded_chunk();
  auto reply = call_ok("save_ai_settings", {{"provider", "OpenAI"}});
  EXPECT_EQ(reply, "Embedding dimensions changed (3072 \xE2\x86\x92 1536). You need to re-process your sites for the "
                   "new provider to work correctly.");
  EXPECT_EQ(setting("ai_provider"), "OpenAI");
  EXPECT_EQ(setting("ai_chat_model"), "");
}

TEST_F(AiSettingsCommandsTest, ArgumentErrorsComeFromTheDispatcher) {
  auto missing = fx.call("save_ai_settings", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(), "invalid args `provider` for command `save_ai_settings`: command save_ai_settings missing "
                             "required key provider");
  auto mistyped = fx.call("test_api_key", json{{"provider", "openai"}, {"apiKey", 5}});
  EXPECT_FALSE(mistyped.ok);
  EXPECT_TRUE(mistyped.error().starts_with("invalid args `apiKey` for command `test_api_key`")) << mistyped.error();
  EXPECT_FALSE(setting("ai_provider"));
}

TEST_F(AiSettingsCommandsTest, SaveApiKeyStoresUnderTheWordAndLogsOnlyTheWord) {
  EXPECT_TRUE(call_ok("save_api_key", {{"provider", "voyage"}, {"apiKey", " v-secret "}}).is_null());
  EXPECT_EQ(get_secret(db, kAppIdentifier, "voyage_api_key").value(), " v-secret ");
  EXPECT_EQ(setting("voyage_api_key"), "[keychain]");
  set("ai_provider", "anthropic");
  EXPECT_EQ(call_ok("get_ai_settings")["has_api_key"], false);

  bool logged = false;
  for (const auto& e : read_all_log_entries(*log_buffer())) {
    EXPECT_EQ(e.message.find("v-secret"), std::string::npos) << e.message;
    logged = logged || (e.target == "orvane_lib::commands::settings" && e.level == "INFO" &&
                        e.message == "API key saved for provider: voyage");
  }
  EXPECT_TRUE(logged);
}

TEST_F(AiSettingsCommandsTest, SaveApiKeyRefusesWordsNoReaderUses) {
  for (const char* word : {"OpenAI", "ollama", "../x", "openai_api_key", ""}) {
    auto answer = fx.call("save_api_key", json{{"provider", word}, {"apiKey", "k"}});
    EXPECT_FALSE(answer.ok) << word;
    EXPECT_EQ(answer.error(), std::string("Unknown provider: ") + word);
    EXPECT_FALSE(setting((std::string(word) + "_api_key").c_str())) << word;
  }
}

TEST_F(AiSettingsCommandsTest, TestApiKeyTriesTheTypedKeyWithDefaultModels) {
  orvane::testing::OpenAiFake openai;
  auto to_openai = openai.redirect();
  openai.expect_key("sk-good");
  set("ai_embedding_model", "text-embedding-3-large");
  auto ok = call_ok("test_api_key", {{"provider", "OPENAI"}, {"apiKey", "sk-good"}});
  EXPECT_EQ(ok, json::parse(R"({"success":true,"error":null})"));
  ASSERT_EQ(openai.request_count(), 1u);
  EXPECT_EQ(openai.requests()[0].body, R"({"input":["test"],"model":"text-embedding-3-small"})");

  auto bad = call_ok("test_api_key", {{"provider", "openai"}, {"apiKey", "sk-bad"}});
  EXPECT_EQ(bad["success"], false);
  EXPECT_EQ(bad["error"],
            "OpenAI API error (401 Unauthorized): " + openai.failure_reply(FakeFailure::Unauthorized).body);
  EXPECT_FALSE(setting("openai_api_key"));
}

TEST_F(AiSettingsCommandsTest, TestApiKeyForAnthropicAsksTheChatApi) {
  orvane::testing::AnthropicFake anthropic;
  auto redirect = anthropic.redirect();
  auto ok = call_ok("test_api_key", {{"provider", "anthropic"}, {"apiKey", "a-key"}});
  EXPECT_EQ(ok["success"], true);
  ASSERT_EQ(anthropic.request_count(), 1u);
  EXPECT_EQ(anthropic.requests()[0].json()["messages"][0]["content"], "Say 'ok'");
  EXPECT_EQ(anthropic.requests()[0].header("x-api-key"), "a-key");

  anthropic.enqueue(FakeFailure::RateLimited);
  auto limited = call_ok("test_api_key", {{"provider", "anthropic"}, {"apiKey", "a-key"}});
  EXPECT_EQ(limited["success"], false);
  EXPECT_TRUE(limited["error"].get<std::string>().starts_with("Anthropic API error (429 Too Many Requests): "));
}

TEST_F(AiSettingsCommandsTest, TestApiKeyOfAnUnknownWordOrAStoppedOllama) {
  auto unknown = call_ok("test_api_key", {{"provider", "voyage"}, {"apiKey", "k"}});
  EXPECT_EQ(unknown, json::parse(R"({"success":false,"error":"Unknown provider: voyage"})"));
  orvane::testing::OllamaPortLock nobody_listens;
  auto stopped = call_ok("test_api_key", {{"provider", "ollama"}, {"apiKey", ""}});
  EXPECT_EQ(stopped["success"], false);
  EXPECT_TRUE(stopped["error"].get<std::string>().starts_with("error sending request")) << stopped.dump();
}

TEST_F(AiSettingsCommandsTest, FetchModels) {
  auto anthropic = call_ok("fetch_models", {{"provider", "anthropic"}});
  EXPECT_EQ(anthropic, json::parse(R"({"embedding_models":["voyage-3-lite","voyage-3","voyage-code-3"],)"
                              R"("chat_models":["claude-haiku-4-5-20251001","claude-sonnet-4-20250514","claude-sonnet-4-6"]})"));
  auto unknown = fx.call("fetch_models", json{{"provider", "OpenAI"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error(), "Unknown provider: OpenAI");

  orvane::testing::OpenAiFake openai;
  auto redirect = openai.redirect();
  auto fallback = call_ok("fetch_models", {{"provider", "openai"}});
  EXPECT_EQ(fallback["chat_models"], json({"gpt-5-mini", "gpt-4.1-mini", "gpt-4.1", "gpt-4o-mini"}));
  EXPECT_EQ(openai.request_count(), 0u);

  store_key("openai", "sk-stored");
  openai.set_models({"gpt-4o", "text-embedding-3-large"});
  auto listed = call_ok("fetch_models", {{"provider", "openai"}});
  EXPECT_EQ(listed, json::parse(R"({"embedding_models":["text-embedding-3-large"],"chat_models":["gpt-4o"]})"));
  EXPECT_EQ(openai.requests().at(0).header("authorization"), "Bearer sk-stored");
}

TEST_F(AiSettingsCommandsTest, FetchModelsFromOllama) {
  orvane::testing::OllamaFake ollama;
  ollama.set_models({"llama3.2:latest"});
  auto reply = call_ok("fetch_models", {{"provider", "ollama"}});
  EXPECT_EQ(reply, json::parse(R"({"embedding_models":["nomic-embed-text","all-minilm"],"chat_models":["llama3.2:latest"]})"));
}

}  // namespace
}  // namespace orvane
