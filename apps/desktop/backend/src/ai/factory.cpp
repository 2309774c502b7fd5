/*
 * Turns the saved settings and stored secrets into a ready provider. require_ai_provider and
 * build_ai_provider take the same path: load the settings, resolve the provider kind, copy kind
 * and models into an `AiConfig`, and let create_provider fetch the keys and construct the vendor
 * class. They differ in how failure leaves: the first returns a typed error, the second logs and
 * returns null. create_provider_with_key bypasses storage, and embedding_dimension works from the
 * settings without touching secrets.
 */
#include "ai/factory.hpp"

#include <optional>

#include "ai/ai_settings.hpp"
#include "ai/anthropic.hpp"
#include "ai/gemini.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "logging/logger.hpp"
#include "storage/secrets.hpp"

namespace orvane::ai {

namespace {

constexpr const char* kTarget = "orvane_lib::ai";

// A key, or the error text: the store's own, or `missing` when there is none.
tl::expected<std::string, std::string> required_key(DbConnection& db, std::string_view service, std::string_view word, const char* missing) {
  auto key = get_api_key(db, service, word);
  // Two layers are unwrapped here: the outer one fails when the store cannot be read, the inner
  // one is empty when no key is saved. Only the second case uses the `missing` text.
  if (!key) return tl::unexpected(std::move(key.error()));
  if (!*key) return tl::unexpected(std::string(missing));
  return std::move(**key);
}

// The saved models (a failed read counts as absent).
AiConfig saved_config(const SavedAiSettings& saved, ProviderKind kind) {
  // Only the kind and the models are filled in; `base_url` keeps the default of `AiConfig`, and
  // that is what create_provider hands to Ollama.
  AiConfig config;
  config.kind = kind;
  config.embedding_model = saved.embedding_model;
  config.chat_model = saved.chat_model;
  return config;
}

}  // namespace

tl::expected<ProviderHandle, std::string> create_provider(AiConfig config, DbConnection& db, std::string_view service) {
  // Done once ahead of the switch, so an empty model text counts as absent for every vendor and
  // lets its default model apply.
  auto embedding_model = chosen_model(std::move(config.embedding_model));
  auto chat_model = chosen_model(std::move(config.chat_model));
  // Each vendor's own key is stored under its provider word.
  const std::string_view word = provider_word(config.kind);
  switch (config.kind) {
    case ProviderKind::OpenAi: {
      auto key = required_key(db, service, word, "OpenAI API key not configured. Please add it in Settings.");
      if (!key) return tl::unexpected(std::move(key.error()));
      return std::make_shared<OpenAiProvider>(std::move(*key), std::move(embedding_model), std::move(chat_model));
    }
    case ProviderKind::Anthropic: {
      auto key = required_key(db, service, word, "Anthropic API key not configured. Please add it in Settings.");
      if (!key) return tl::unexpected(std::move(key.error()));
      // The word is spelled out because `word` is "anthropic" here and names the other key. It is
      // read second, so with both keys missing the error speaks of Anthropic. AnthropicProvider
      // itself accepts having no Voyage key, but this path insists on one, since a provider built
      // from the settings is also expected to embed.
      auto voyage = required_key(db, service, "voyage",
                                 "Voyage AI API key not configured. Anthropic requires a Voyage AI key for "
                                 "embeddings. Please add it in Settings.");
      if (!voyage) return tl::unexpected(std::move(voyage.error()));
      return std::make_shared<AnthropicProvider>(std::move(*key), std::move(*voyage), std::move(embedding_model),
                                                 std::move(chat_model));
    }
    case ProviderKind::Gemini: {
      auto key = required_key(db, service, word, "Gemini API key not configured. Please add it in Settings.");
      if (!key) return tl::unexpected(std::move(key.error()));
      return std::make_shared<GeminiProvider>(std::move(*key), std::move(embedding_model), std::move(chat_model));
    }
    case ProviderKind::Ollama:
      return std::make_shared<OllamaProvider>(std::move(config.base_url), std::move(embedding_model),
                                              std::move(chat_model));
  }
  // Reached only when `kind` holds a value outside the enumerators, as each case above returns.
  return tl::unexpected(std::string("Unknown provider"));
}

ProviderHandle create_provider_with_key(ProviderKind kind, const std::string& key) {
  switch (kind) {
    case ProviderKind::OpenAi: return std::make_shared<OpenAiProvider>(key);
    // Without a Voyage key this provider can generate text, but do_embed returns an error for any
    // non-empty batch.
    case ProviderKind::Anthropic: return std::make_shared<AnthropicProvider>(key, std::nullopt);
    case ProviderKind::Gemini: return std::make_shared<GeminiProvider>(key);
    case ProviderKind::Ollama: return std::make_shared<OllamaProvider>();
  }
  // Keeps the result non-null even for a value outside the enumerators.
  return std::make_shared<OpenAiProvider>(key);
}

AppResult<ProviderHandle> require_ai_provider(DbConnection& db, std::string_view service) {
  const auto saved = load_ai_settings(db);
  // Must come before kind(): a failed read of the provider word otherwise counts as absent and
  // would quietly select the default provider.
  if (saved.provider_error) return tl::unexpected(AppError::database(saved.provider_error->message));
  auto kind = saved.kind();
  if (!kind) return tl::unexpected(AppError::validation(std::move(kind.error())));
  auto provider = create_provider(saved_config(saved, *kind), db, service);
  if (!provider) return tl::unexpected(AppError::ai_provider(std::move(provider.error())));
  return std::move(*provider);
}

ProviderHandle build_ai_provider(DbConnection& db, std::string_view service) {
  // A failed read of the word counts as absent: the default provider.
  const auto saved = load_ai_settings(db);
  auto kind = saved.kind();
  if (!kind) {
    log::warn(kTarget, "Unknown AI provider: {}", kind.error());
    return nullptr;
  }
  auto provider = create_provider(saved_config(saved, *kind), db, service);
  if (!provider) {
    // The null returned below is the only signal callers get, so they must test the handle before
    // using it.
    log::warn(kTarget, "AI provider not configured ({}), skipping LLM operations", provider.error());
    return nullptr;
  }
  log::info(kTarget, "AI provider configured: {}", display_name(*kind));
  return std::move(*provider);
}

std::size_t embedding_dimension(DbConnection& db) {
  // Words compare exactly here; an absent word or a failed read is no provider, not the default.
  const auto saved = load_ai_settings(db);
  const auto kind = saved.exact_kind();
  if (!kind) return 1536;
  // An absent or empty model means the provider's default, whose dimension is the fallback row.
  const std::string model = saved.embedding_model.value_or("");
  // For example, "anthropic" with no saved model calls voyage_dimension(""), which gives 512, the
  // same as for that provider's default "voyage-3-lite".
  switch (*kind) {
    case ProviderKind::OpenAi: return openai_dimension(model);
    case ProviderKind::Anthropic: return voyage_dimension(model);
    case ProviderKind::Gemini: return 768;
    case ProviderKind::Ollama: return ollama_dimension(model);
  }
  return 1536;
}

}  // namespace orvane::ai
