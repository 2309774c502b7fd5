// The typed read of the AI settings: values kept exactly as stored, the default word, and each
// failed read kept beside the value it left absent, for the callers that treat it differently.
#include "ai/ai_settings.hpp"

#include <gtest/gtest.h>

#include "ai/factory.hpp"
#include "base/identity.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"
#include "support/app_fixture.hpp"

namespace orvane::ai {
namespace {

class AiSettingsTest : public ::testing::Test {
 protected:
  orvane::testing::AppFixture fx;
  // Declared after fx because members are initialised in that order and this one refers into it.
  DbConnection& db = *fx.state->db;

  // Returns void because gtest's ASSERT macros can only be used in functions that do.
  void set(std::string_view key, const char* value) { ASSERT_TRUE(set_setting_value(db, key, value)); }
  void run(const char* sql) { ASSERT_TRUE(execute(db, sql)) << sql; }
};

TEST_F(AiSettingsTest, TheStoredTextsAreKeptAndOnlyAnAbsentWordIsTheDefault) {
  // `word` is the text provider_word() gives. `kind` ignores letter case and takes the default for
  // an absent word; `exact_kind` does neither, so "Gemini" has a kind but no exact kind.
  struct Case {
    std::optional<std::string> provider, embedding_model, chat_model;
    std::string word;
    tl::expected<ProviderKind, std::string> kind;
    std::optional<ProviderKind> exact_kind;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "openai", ProviderKind::OpenAi, std::nullopt},
      {"Gemini", "", "gemini-2.5-flash", "Gemini", ProviderKind::Gemini, std::nullopt},
      {"ollama", "all-minilm", "", "ollama", ProviderKind::Ollama, ProviderKind::Ollama},
      {"", std::nullopt, std::nullopt, "", tl::unexpected(std::string("Unknown provider: ")), std::nullopt},
      {"voyage", std::nullopt, std::nullopt, "voyage", tl::unexpected(std::string("Unknown provider: voyage")),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh database for each case, so a setting written by one row cannot stand in for an
    // absent one in the next.
    orvane::testing::AppFixture fresh;
    DbConnection& db = *fresh.state->db;
    for (auto [key, value] : {std::pair{kProviderSetting, &c.provider}, std::pair{kEmbeddingModelSetting, &c.embedding_model},
                              std::pair{kChatModelSetting, &c.chat_model}}) {
      // An absent value writes no row, while "" is written as an empty text; the test depends on
      // that difference.
      if (*value) {
        ASSERT_TRUE(set_setting_value(db, key, **value));
      }
    }
    const auto saved = load_ai_settings(db);
    const std::string what = c.provider.value_or("(absent)");
    EXPECT_EQ(saved.provider, c.provider) << what;
    EXPECT_EQ(saved.embedding_model, c.embedding_model) << what;
    EXPECT_EQ(saved.chat_model, c.chat_model) << what;
    EXPECT_FALSE(saved.first_error()) << what;
    EXPECT_EQ(saved.provider_word(), c.word) << what;
    EXPECT_EQ(saved.kind(), c.kind) << what;
    EXPECT_EQ(saved.exact_kind(), c.exact_kind) << what;
    // The loaded settings keep an empty model as "", and chosen_model is what turns it into no
    // choice.
    EXPECT_EQ(chosen_model(saved.embedding_model), saved.embedding_model == "" ? std::nullopt : saved.embedding_model);
  }
}

TEST_F(AiSettingsTest, AnUnreadableWordIsAbsentWithItsErrorKept) {
  set(kProviderSetting, "gemini");
  // "gemini" was stored first, so the "openai" expected below can only come from the failed read,
  // not from an empty table.
  run("DROP TABLE settings");
  const auto saved = load_ai_settings(db);
  EXPECT_FALSE(saved.provider);
  ASSERT_TRUE(saved.provider_error);
  EXPECT_EQ(saved.provider_error->message, "no such table: settings");
  ASSERT_TRUE(saved.first_error());
  EXPECT_EQ(saved.first_error()->message, "no such table: settings");
  EXPECT_EQ(saved.provider_word(), "openai");

  // Each reader's own rule: a Database error, the default provider, the fallback dimension.
  auto required = require_ai_provider(db, kAppIdentifier);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().display(), "Database error: no such table: settings");
  // The failed read is not reported here: the result is 1536, the same size as with no settings at
  // all.
  EXPECT_EQ(embedding_dimension(db), 1536u);
}

TEST_F(AiSettingsTest, UnreadableModelsLeaveTheWordReadable) {
  set(kProviderSetting, "ollama");
  set(kEmbeddingModelSetting, "all-minilm");
  set(kChatModelSetting, "llama3.2");
  // The settings rows behind a view whose model values fail to read (malformed JSON).
  run("ALTER TABLE settings RENAME TO settings_rows");
  // CASE evaluates json() only for the two model keys, so the provider row still reads normally
  // while either model row raises an error when it is fetched.
  run("CREATE VIEW settings AS SELECT key, CASE WHEN key IN ('ai_embedding_model', 'ai_chat_model') "
      "THEN json('unreadable') ELSE value END AS value FROM settings_rows");
  const auto saved = load_ai_settings(db);
  EXPECT_EQ(saved.provider, "ollama");
  EXPECT_FALSE(saved.provider_error);
  EXPECT_FALSE(saved.embedding_model);
  EXPECT_FALSE(saved.chat_model);
  ASSERT_TRUE(saved.model_error);
  ASSERT_TRUE(saved.first_error());
  // With no provider error to report, first_error falls through to the one kept for the models.
  EXPECT_EQ(saved.first_error()->message, saved.model_error->message);

  // The factory takes the models as absent: the provider's defaults.
  auto provider = require_ai_provider(db, kAppIdentifier);
  ASSERT_TRUE(provider) << provider.error().display();
  // The stored all-minilm would give 384, so 768 shows that the unread model was replaced by
  // Ollama's default.
  EXPECT_EQ((*provider)->dimension(), 768u);
  EXPECT_EQ(embedding_dimension(db), 768u);
}

}  // namespace
}  // namespace orvane::ai
