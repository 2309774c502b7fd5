/*
 * Checks how saved settings and stored keys become an AI provider. Tests write settings and
 * secrets into a fixture database and then ask the factory: require_ai_provider reports a problem
 * as an error, build_ai_provider reports it as a null pointer plus a log line, and
 * embedding_dimension answers from the settings without needing a key. Others build from an
 * explicit config or a single key. Two tests go on to call a fake OpenAI server to see which
 * models and key are sent.
 */
#include "ai/factory.hpp"
#include "base/identity.hpp"

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/gemini.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/settings.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"

namespace orvane::ai {
namespace {

class FactoryTest : public ::testing::Test {
 protected:
  orvane::testing::AppFixture fx;
  DbConnection& db = *fx.state->db;
  // Built from `db`, so it must be declared after it; it is also destroyed first, while the
  // database is still open.
  orvane::testing::ApiKeyStoreGuard keys{db};

  void set(const char* key, const char* value) { ASSERT_TRUE(set_setting_value(db, key, value)); }
  // The entry name is derived from `word`, which need not name a provider: "voyage" has a key
  // entry but is refused as a provider.
  void store_key(const char* word, const char* key) { ASSERT_TRUE(set_secret(db, kAppIdentifier, api_key_entry(word), key)); }

  // Level, target and the whole message must match exactly, so rewording a log line in the factory
  // breaks the tests that use this.
  bool logged(const std::string& level, const std::string& message) {
    for (const auto& e : log_buffer()->all())
      if (e.level == level && e.target == "orvane_lib::ai" && e.message == message) return true;
    return false;
  }
};

TEST_F(FactoryTest, NoSettingsMeansOpenAiWhichNeedsItsKey) {
  // The vector size is known before any key exists, so this call succeeds where building a
  // provider fails.
  EXPECT_EQ(embedding_dimension(db), 1536u);
  auto missing = require_ai_provider(db, kAppIdentifier);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "AI provider error: OpenAI API key not configured. Please add it in Settings.");
  // The same missing key that is an error above gives a null pointer here, with the reason only in
  // the log.
  EXPECT_EQ(build_ai_provider(db, kAppIdentifier), nullptr);
  EXPECT_TRUE(logged("WARN", "AI provider not configured (OpenAI API key not configured. Please add it in Settings.), "
                             "skipping LLM operations"));

  store_key("openai", "sk-1");
  auto provider = require_ai_provider(db, kAppIdentifier);
  ASSERT_TRUE(provider) << provider.error().display();
  EXPECT_EQ((*provider)->name(), "OpenAI");
  EXPECT_EQ((*provider)->dimension(), 1536u);
  ASSERT_NE(build_ai_provider(db, kAppIdentifier), nullptr);
  EXPECT_TRUE(logged("INFO", "AI provider configured: OpenAI"));
}

TEST_F(FactoryTest, ThePromptedWordIsLowerCasedButTheDimensionWordIsNot) {
  set("ai_provider", "Gemini");
  store_key("gemini", "g-key");
  auto provider = require_ai_provider(db, kAppIdentifier);
  ASSERT_TRUE(provider) << provider.error().display();
  EXPECT_EQ((*provider)->name(), "Gemini");
  EXPECT_EQ((*provider)->dimension(), 768u);
  // The size lookup compares the word as stored, so "Gemini" gets the fallback 1536 although the
  // provider built from it reports 768. The two agree once the word is lower case.
  EXPECT_EQ(embedding_dimension(db), 1536u);
  set("ai_provider", "gemini");
  EXPECT_EQ(embedding_dimension(db), 768u);
}

TEST_F(FactoryTest, AnUnknownWordIsAValidationErrorAndAWarning) {
  set("ai_provider", "voyage");
  auto refused = require_ai_provider(db, kAppIdentifier);
  ASSERT_FALSE(refused);
  // A bad word is a Validation error, unlike a missing key, which is shown as "AI provider error".
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Validation);
  EXPECT_EQ(refused.error().display(), "Validation error: Unknown provider: voyage");
  EXPECT_EQ(build_ai_provider(db, kAppIdentifier), nullptr);
  EXPECT_TRUE(logged("WARN", "Unknown AI provider: Unknown provider: voyage"));
  // An unknown word does not fail the size lookup; it gives 1536, as having no settings does.
  EXPECT_EQ(embedding_dimension(db), 1536u);
}

TEST_F(FactoryTest, EmptyModelTextsTakeTheDefaults) {
  set("ai_embedding_model", "");
  set("ai_chat_model", "");
  for (auto [word, key_word, dim] : {std::tuple{"openai", "openai", 1536u}, std::tuple{"gemini", "gemini", 768u},
                                     std::tuple{"ollama", "", 768u}}) {
    set("ai_provider", word);
    // Ollama's row has an empty key word because that provider is built without a stored key.
    if (*key_word) store_key(key_word, "k");
    auto provider = require_ai_provider(db, kAppIdentifier);
    ASSERT_TRUE(provider) << word << ": " << provider.error().display();
    EXPECT_EQ((*provider)->dimension(), dim) << word;
    EXPECT_EQ(embedding_dimension(db), dim) << word;
  }
  set("ai_provider", "anthropic");
  store_key("anthropic", "a");
  store_key("voyage", "v");
  auto anthropic = require_ai_provider(db, kAppIdentifier);
  ASSERT_TRUE(anthropic) << anthropic.error().display();
  // The cast reaches the concrete provider, whose model names and Voyage key the checks below
  // read.
  auto* typed = dynamic_cast<AnthropicProvider*>(anthropic->get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->embedding_model(), "voyage-3-lite");
  EXPECT_EQ(typed->chat_model(), "claude-haiku-4-5-20251001");
  EXPECT_TRUE(typed->has_voyage_key());
  EXPECT_EQ(embedding_dimension(db), 512u);
}

TEST_F(FactoryTest, AnthropicNeedsBothKeys) {
  set("ai_provider", "anthropic");
  auto none = require_ai_provider(db, kAppIdentifier);
  ASSERT_FALSE(none);
  // text() is the bare message, without the "AI provider error: " prefix that display() adds.
  EXPECT_EQ(none.error().text(), "Anthropic API key not configured. Please add it in Settings.");
  store_key("anthropic", "a");
  // With the first key in place the check moves on to the second, which has its own message.
  auto no_voyage = require_ai_provider(db, kAppIdentifier);
  ASSERT_FALSE(no_voyage);
  EXPECT_EQ(no_voyage.error().text(),
            "Voyage AI API key not configured. Anthropic requires a Voyage AI key for embeddings. Please add it in "
            "Settings.");
  // This path takes a single key and so has no Voyage key to pass on. It still returns a provider,
  // though one that refuses to embed any text.
  auto bare = create_provider_with_key(ProviderKind::Anthropic, "a");
  EXPECT_EQ(bare->name(), "Anthropic");
  EXPECT_FALSE(dynamic_cast<AnthropicProvider&>(*bare).has_voyage_key());
}

TEST_F(FactoryTest, OllamaNeedsNoSecretAndLivesOnThisMachine) {
  AiConfig config;
  config.kind = ProviderKind::Ollama;
  config.embedding_model = "all-minilm";
  auto provider = create_provider(config, db, kAppIdentifier);
  ASSERT_TRUE(provider) << provider.error();
  auto& ollama = dynamic_cast<OllamaProvider&>(**provider);
  EXPECT_EQ(ollama.base_url(), "http://127.0.0.1:11434");
  // 384 belongs to all-minilm; Ollama's default model would give 768, so the configured model was
  // used.
  EXPECT_EQ(ollama.dimension(), 384u);
  EXPECT_EQ(dynamic_cast<OllamaProvider&>(*create_provider_with_key(ProviderKind::Ollama, "ignored")).base_url(),
            "http://127.0.0.1:11434");
}

TEST_F(FactoryTest, AKeyStoredAsTheEmptyTextIsMissing) {
  set("ai_provider", "gemini");
  set("gemini_api_key", "");
  // The empty value was written as a plain settings row, not through set_secret, and must give the
  // same message as having no key at all.
  auto provider = require_ai_provider(db, kAppIdentifier);
  ASSERT_FALSE(provider);
  EXPECT_EQ(provider.error().text(), "Gemini API key not configured. Please add it in Settings.");
}

// The size is worked out in two places, from the settings and by the built provider. Each case
// checks both against the same number, so a model added to one side alone can be caught by adding
// a row here.
TEST_F(FactoryTest, DimensionTableMatchesTheBuiltProviders) {
  store_key("openai", "k");
  store_key("anthropic", "k");
  store_key("voyage", "k");
  store_key("gemini", "k");
  struct Case {
    const char* word;
    const char* model;
    std::size_t dim;
  };
  // Names match only in their exact case: "TEXT-EMBEDDING-3-LARGE" falls back to 1536 instead of
  // 3072, and "All-MiniLM" to 768 instead of 384. Gemini gives 768 even for an unknown model.
  for (auto [word, model, dim] : {Case{"openai", "text-embedding-3-large", 3072}, Case{"openai", "text-embedding-ada-002", 1536},
                                  Case{"openai", "TEXT-EMBEDDING-3-LARGE", 1536}, Case{"anthropic", "voyage-3", 1024},
                                  Case{"anthropic", "voyage-3-large", 1024}, Case{"anthropic", "voyage-code-3", 1024},
                                  Case{"anthropic", "voyage-3-lite", 512}, Case{"gemini", "anything", 768},
                                  Case{"ollama", "all-minilm", 384}, Case{"ollama", "mxbai-embed-large", 1024},
                                  Case{"ollama", "snowflake-arctic-embed", 1024}, Case{"ollama", "nomic-embed-text", 768},
                                  Case{"ollama", "All-MiniLM", 768}}) {
    set("ai_provider", word);
    set("ai_embedding_model", model);
    EXPECT_EQ(embedding_dimension(db), dim) << word << " " << model;
    auto provider = require_ai_provider(db, kAppIdentifier);
    ASSERT_TRUE(provider) << provider.error().display();
    EXPECT_EQ((*provider)->dimension(), dim) << word << " " << model;
  }
}

TEST_F(FactoryTest, TheBuiltProviderUsesTheSavedModelsAndKey) {
  orvane::testing::OpenAiFake fake;
  // The returned object is kept in a variable so that the redirect lasts until the test ends.
  auto redirect = fake.redirect();
  set("ai_embedding_model", "text-embedding-3-large");
  set("ai_chat_model", "gpt-4.1");
  store_key("openai", "sk-saved");
  auto provider = require_ai_provider(db, kAppIdentifier);
  ASSERT_TRUE(provider) << provider.error().display();
  ASSERT_TRUE((*provider)->embed({"t"}));
  ASSERT_TRUE((*provider)->generate("p"));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Requests are recorded in call order: index 0 is the embed call and index 1 the generate call,
  // each with its own model.
  EXPECT_EQ(requests[0].json()["model"], "text-embedding-3-large");
  EXPECT_EQ(requests[1].json()["model"], "gpt-4.1");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer sk-saved");
}

TEST_F(FactoryTest, AStoredKeyIsSentTrimmedAndOneWithAControlCharacterNeverLeaves) {
  orvane::testing::OpenAiFake fake;
  auto redirect = fake.redirect();
  // As an earlier version stored a pasted key, newline and all.
  store_key("openai", " sk-pasted\n");
  // Trimming has to come before the control character check, or the trailing newline would get
  // this key refused. What is sent is "sk-pasted", without the leading space or the newline.
  auto provider = require_ai_provider(db, kAppIdentifier);
  ASSERT_TRUE(provider) << provider.error().display();
  ASSERT_TRUE((*provider)->generate("p"));
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].header("authorization"), "Bearer sk-pasted");

  // Here the line break sits inside the key, where trimming cannot remove it; sent as it is, it
  // would end the authorization header early.
  store_key("openai", "sk-1\r\nX-Evil: 1");
  auto refusing = require_ai_provider(db, kAppIdentifier);
  // Building the provider still succeeds; the key is refused only when a call would use it.
  ASSERT_TRUE(refusing) << refusing.error().display();
  auto reply = (*refusing)->embed({"t"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "OpenAI API key contains a control character");
  // The count is still the one from the first half of the test, so the refused call sent nothing.
  EXPECT_EQ(fake.request_count(), 1u);
}

}  // namespace
}  // namespace orvane::ai
