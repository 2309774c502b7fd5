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

// One embedded chunk in `site`.
void add_embedded_chunk(orvane::testing::AppFixture& fx, const std::string& site) {
  auto guard = fx.state->db->lock();
  ASSERT_TRUE(guard);
  const std::string sql = "INSERT INTO chunks (id, site_id, post_id, chunk_index, content, content_hash, "
                          "embedding_model, embedded_at) VALUES ('" + site + "_1_0', '" + site +
                          "', 1, 0, 'text', 'h', 'OpenAI', '2026-01-01T00:00:00+00:00')";
  ASSERT_EQ(sqlite3_exec(guard->handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

class AiSettingsCommandsTest : public ::testing::Test {
 protected:
  orvane::testing::AppFixture fx;
  DbConnection& db = *fx.state->db;
  orvane::testing::ApiKeyStoreGuard keys{db};

  void set(const char* key, const char* value) { ASSERT_TRUE(set_setting_value(db, key, value)); }
  std::optional<std::string> setting(const char* key) { return get_setting_value(db, key).value(); }
  void store_key(const char* word, const char* key) { ASSERT_TRUE(set_secret(db, kAppIdentifier, api_key_entry(word), key)); }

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

TEST_F(AiSettingsCommandsTest, GetFailsWhenAnySettingCannotBeRead) {
  set("ai_provider", "ollama");
  set("ai_chat_model", "llama3.2");
  // The rows behind a view whose chat model fails to read (malformed JSON); the provider reads.
  for (const char* sql : {"ALTER TABLE settings RENAME TO settings_rows",
                          "CREATE VIEW settings AS SELECT key, CASE WHEN key = 'ai_chat_model' THEN json('unreadable') "
                          "ELSE value END AS value FROM settings_rows"}) {
    auto guard = db.lock();
    ASSERT_TRUE(guard);
    ASSERT_EQ(sqlite3_exec(guard->handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  auto answer = fx.call("get_ai_settings");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Database error: malformed JSON");
}

std::string dimension_warning(int old_dim, int new_dim) {
  return "Embedding dimensions changed (" + std::to_string(old_dim) + " \xE2\x86\x92 " + std::to_string(new_dim) +
         "). You need to re-process your sites for the new provider to work correctly.";
}

TEST(SaveAiSettings, ModelsOnAChangeOfProviderAndTheDimensionWarning) {
  struct Save {
    json args;
    json reply;  // null, or the warning
    std::optional<std::string> provider, embedding_model, chat_model;  // the settings after it
  };
  struct Case {
    const char* what;
    std::optional<std::string> provider, embedding_model, chat_model;  // stored before
    bool embedded;  // a site with an embedded chunk, else one without
    std::vector<Save> saves;
  };
  const Case cases[] = {
      {"a switch when sites have vectors writes both models empty and warns", "openai", "text-embedding-3-large",
       "gpt-4.1", true, {{{{"provider", "ollama"}}, dimension_warning(3072, 768), "ollama", "", ""}}},
      {"a switch without vectors is quiet", "openai", "text-embedding-3-large", std::nullopt, false,
       {{{{"provider", "ollama"}, {"chatModel", "llama3.2"}}, nullptr, "ollama", "", "llama3.2"}}},
      {"the same provider keeps the models not given", "openai", "text-embedding-3-small", std::nullopt, true,
       {{{{"provider", "openai"}, {"chatModel", "gpt-4.1"}, {"embeddingModel", nullptr}}, nullptr, "openai",
         "text-embedding-3-small", "gpt-4.1"},
        {{{"provider", "openai"}, {"embeddingModel", "text-embedding-3-large"}}, dimension_warning(1536, 3072),
         "openai", "text-embedding-3-large", "gpt-4.1"}}},
      {"a capitalised word counts as a change", "openai", "text-embedding-3-large", "gpt-4.1", true,
       {{{{"provider", "OpenAI"}}, dimension_warning(3072, 1536), "OpenAI", "", ""}}},
  };
  for (const auto& c : cases) {
    orvane::testing::AppFixture fx;
    DbConnection& db = *fx.state->db;
    for (auto [key, value] : {std::pair{"ai_provider", &c.provider}, std::pair{"ai_embedding_model", &c.embedding_model},
                              std::pair{"ai_chat_model", &c.chat_model}}) {
      if (*value) {
        ASSERT_TRUE(set_setting_value(db, key, **value)) << c.what;
      }
    }
    const auto site = fx.insert_site();
    if (c.embedded) add_embedded_chunk(fx, site);
    for (const auto& save : c.saves) {
      auto answer = fx.call("save_ai_settings", save.args);
      ASSERT_TRUE(answer.ok) << c.what << ": " << answer.value.dump();
      EXPECT_EQ(answer.value, save.reply) << c.what;
      EXPECT_EQ(get_setting_value(db, "ai_provider").value(), save.provider) << c.what;
      EXPECT_EQ(get_setting_value(db, "ai_embedding_model").value(), save.embedding_model) << c.what;
      EXPECT_EQ(get_setting_value(db, "ai_chat_model").value(), save.chat_model) << c.what;
    }
  }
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
  EXPECT_TRUE(call_ok("save_api_key", {{"provider", "voyage"}, {"apiKey", " v-secret\n"}}).is_null());
  EXPECT_EQ(get_secret(db, kAppIdentifier, "voyage_api_key").value(), "v-secret");
  EXPECT_EQ(setting("voyage_api_key"), "[keychain]");
  set("ai_provider", "anthropic");
  EXPECT_EQ(call_ok("get_ai_settings")["has_api_key"], false);

  bool logged = false;
  for (const auto& e : log_buffer()->all()) {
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

TEST_F(AiSettingsCommandsTest, SaveApiKeyTrimsTheKeyAndRefusesOneWithAControlCharacter) {
  struct Case {
    const char* word;
    const char* vendor;
  };
  for (auto [word, vendor] : {Case{"openai", "OpenAI"}, Case{"anthropic", "Anthropic"}, Case{"gemini", "Gemini"},
                              Case{"voyage", "Voyage AI"}}) {
    const std::string entry = std::string(word) + "_api_key";
    EXPECT_TRUE(call_ok("save_api_key", {{"provider", word}, {"apiKey", "\t key-1 \r\n"}}).is_null()) << word;
    EXPECT_EQ(get_secret(db, kAppIdentifier, entry).value(), "key-1") << word;

    for (const std::string& key : std::vector<std::string>{"key-2\r\nX-Injected: 1", std::string("key\0-2", 6), "key\x1B-2"}) {
      auto refused = fx.call("save_api_key", json{{"provider", word}, {"apiKey", key}});
      EXPECT_FALSE(refused.ok) << word;
      EXPECT_EQ(refused.error(), std::string(vendor) + " API key contains a control character") << word;
      EXPECT_EQ(get_secret(db, kAppIdentifier, entry).value(), "key-1") << word << ": the stored key stays";
    }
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

TEST_F(AiSettingsCommandsTest, TestApiKeyTrimsTheTypedKeyRedactsItAndRefusesAControlCharacter) {
  orvane::testing::VendorFakes fakes;
  struct Case {
    const char* word;
    const char* vendor;
    orvane::testing::AiVendorFake* fake;
  };
  for (auto [word, vendor, fake] : {Case{"openai", "OpenAI", &fakes.openai}, Case{"anthropic", "Anthropic", &fakes.anthropic},
                                    Case{"gemini", "Gemini", &fakes.gemini}}) {
    // The key as pasted, with a newline: sent trimmed, so the vendor accepts it.
    fake->expect_key("k-typed");
    EXPECT_EQ(call_ok("test_api_key", {{"provider", word}, {"apiKey", " k-typed\n"}}),
              json::parse(R"({"success":true,"error":null})"))
        << word;
    fake->expect_key(std::nullopt);
    ASSERT_EQ(fake->request_count(), 1u) << word;

    // A vendor that echoes the key it received: the echo is of the trimmed key.
    fake->enqueue(orvane::testing::FakeReply{401, R"({"error":"invalid key k-typed"})"});
    auto echoed = call_ok("test_api_key", {{"provider", word}, {"apiKey", " k-typed\n"}});
    EXPECT_EQ(echoed["success"], false) << word;
    EXPECT_TRUE(echoed["error"].get<std::string>().ends_with(R"(: {"error":"invalid key [redacted]"})")) << echoed.dump();

    fake->clear_requests();
    auto refused = call_ok("test_api_key", {{"provider", word}, {"apiKey", "k\r\nX-Injected: 1"}});
    EXPECT_EQ(refused, json({{"success", false}, {"error", std::string(vendor) + " API key contains a control character"}}))
        << word;
    EXPECT_EQ(fake->request_count(), 0u) << word;
  }
  // Ollama takes no key, so whatever was typed is ignored.
  EXPECT_EQ(call_ok("test_api_key", {{"provider", "ollama"}, {"apiKey", "x\r\ny"}})["success"], true);
}

TEST_F(AiSettingsCommandsTest, TestApiKeyOfAnUnknownWordOrAStoppedOllama) {
  auto unknown = call_ok("test_api_key", {{"provider", "voyage"}, {"apiKey", "k"}});
  EXPECT_EQ(unknown, json::parse(R"({"success":false,"error":"Unknown provider: voyage"})"));
  orvane::testing::ScopedEnv to_nowhere("ORVANE_TEST_OLLAMA_BASE_URL", orvane::testing::vacant_loopback_url());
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
  auto redirect = ollama.redirect();
  ollama.set_models({"llama3.2:latest"});
  auto reply = call_ok("fetch_models", {{"provider", "ollama"}});
  EXPECT_EQ(reply, json::parse(R"({"embedding_models":["nomic-embed-text","all-minilm"],"chat_models":["llama3.2:latest"]})"));
}

}  // namespace
}  // namespace orvane
