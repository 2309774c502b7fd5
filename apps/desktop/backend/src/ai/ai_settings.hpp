#pragma once
// The saved AI settings: their three keys, the one typed read of them and the one write. Readers
// differ in what a failed read means to them, so the read keeps each failure beside the value it
// left absent and every caller states its own rule.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "ai/provider.hpp"
#include "storage/db/connection.hpp"

namespace orvane::ai {

inline constexpr std::string_view kProviderSetting = "ai_provider";
inline constexpr std::string_view kEmbeddingModelSetting = "ai_embedding_model";
inline constexpr std::string_view kChatModelSetting = "ai_chat_model";

// What an absent `ai_provider` means.
inline constexpr ProviderKind kDefaultProvider = ProviderKind::OpenAi;

// The three settings exactly as stored: nothing trimmed or lower-cased, the empty text kept. A
// value is absent when no row holds it, its value is NULL, or its read failed.
struct SavedAiSettings {
  std::optional<std::string> provider;
  std::optional<std::string> embedding_model;
  std::optional<std::string> chat_model;
  // The failed read of `ai_provider`; the first failed read of the two models (embedding first).
  std::optional<DbError> provider_error;
  std::optional<DbError> model_error;

  // The stored word, or "openai" when it is absent. A stored empty text stays empty (and names
  // no provider).
  std::string provider_word() const;
  // `parse_provider` of `provider_word`: any letter case, "Unknown provider: {}" otherwise.
  tl::expected<ProviderKind, std::string> kind() const;
  // The provider a stored word names byte for byte; none for an absent word (no default).
  std::optional<ProviderKind> exact_kind() const;
  // The first failed read in the order provider, embedding model, chat model.
  const std::optional<DbError>& first_error() const { return provider_error ? provider_error : model_error; }
};

// The empty text is the stored form of "no model chosen": the provider's default.
std::optional<std::string> chosen_model(std::optional<std::string> model);

// Reads all three settings; never fails (see the errors kept in the record).
SavedAiSettings load_ai_settings(DbConnection& db);

// Writes `provider` as given. A model given is written; one not given is kept when the stored word
// equals `provider` byte for byte, and written as the empty text otherwise (on a change of
// provider the old model means nothing to the new one). Fails, writing nothing, when the stored
// word cannot be read; a failed write stops at that setting.
DbResult<void> save_ai_settings(DbConnection& db, std::string_view provider,
                                const std::optional<std::string>& embedding_model,
                                const std::optional<std::string>& chat_model);

}  // namespace orvane::ai
