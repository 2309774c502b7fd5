/*
 * Moves the AI settings between the database and a typed record. Loading carries on past a failed
 * read and keeps the error in the record. Saving stops at the first failure and compares old and
 * new provider to decide each model's fate.
 */
#include "ai/ai_settings.hpp"

#include "storage/db/settings.hpp"

namespace orvane::ai {

namespace {

// One setting; a failure leaves the value absent and is kept in `error` unless one is there already.
std::optional<std::string> read(DbConnection& db, std::string_view key, std::optional<DbError>& error) {
  auto value = get_setting_value(db, key);
  if (value) return std::move(*value);
  // The two model reads share one error slot, so the chat model's failure must not replace the
  // embedding model's.
  if (!error) error = std::move(value.error());
  return std::nullopt;
}

}  // namespace

std::string SavedAiSettings::provider_word() const {
  // Without `ai::` the name would find this member, which takes no argument.
  return provider ? *provider : std::string(ai::provider_word(kDefaultProvider));
}

tl::expected<ProviderKind, std::string> SavedAiSettings::kind() const { return parse_provider(provider_word()); }

std::optional<ProviderKind> SavedAiSettings::exact_kind() const {
  if (!provider) return std::nullopt;
  return provider_of_word(*provider);
}

std::optional<std::string> chosen_model(std::optional<std::string> model) {
  if (model && model->empty()) return std::nullopt;
  return model;
}

SavedAiSettings load_ai_settings(DbConnection& db) {
  SavedAiSettings saved;
  saved.provider = read(db, kProviderSetting, saved.provider_error);
  saved.embedding_model = read(db, kEmbeddingModelSetting, saved.model_error);
  saved.chat_model = read(db, kChatModelSetting, saved.model_error);
  return saved;
}

DbResult<void> save_ai_settings(DbConnection& db, std::string_view provider,
                                const std::optional<std::string>& embedding_model,
                                const std::optional<std::string>& chat_model) {
  // Must come before the write, after which the stored word would equal `provider` and hide a
  // change.
  auto stored = get_setting_value(db, kProviderSetting);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  if (auto w = set_setting_value(db, kProviderSetting, provider); !w) return w;

  const bool same_provider = stored->has_value() && **stored == provider;
  for (auto [key, model] :
       {std::pair{kEmbeddingModelSetting, &embedding_model}, std::pair{kChatModelSetting, &chat_model}}) {
    // Stored "openai", given "OpenAI": the bytes differ, so an absent model is cleared, not kept.
    if (same_provider && !model->has_value()) continue;
    if (auto w = set_setting_value(db, key, model->value_or("")); !w) return w;
  }
  return {};
}

}  // namespace orvane::ai
