#include "ai/factory.hpp"

#include <optional>

#include "ai/anthropic.hpp"
#include "ai/gemini.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "logging/logger.hpp"
#include "storage/db/settings.hpp"
#include "storage/secrets.hpp"

namespace orvane::ai {

namespace {

constexpr const char* kTarget = "orvane_lib::ai";

// The empty text is the stored form of "no model chosen".
std::optional<std::string> non_empty(std::optional<std::string> model) {
  if (model && model->empty()) return std::nullopt;
  return model;
}

// A key, or the error text: the store's own, or `missing` when there is none.
tl::expected<std::string, std::string> required_key(DbConnection& db, std::string_view service, std::string_view word, const char* missing) {
  auto key = get_api_key(db, service, word);
  if (!key) return tl::unexpected(std::move(key.error()));
  if (!*key) return tl::unexpected(std::string(missing));
  return std::move(**key);
}

// A model setting; a read error counts as absent.
std::optional<std::string> model_setting(DbConnection& db, std::string_view key) {
  auto value = get_setting_value(db, key);
  return value ? std::move(*value) : std::nullopt;
}

AiConfig saved_config(DbConnection& db, ProviderKind kind) {
  AiConfig config;
  config.kind = kind;
  config.embedding_model = model_setting(db, "ai_embedding_model");
  config.chat_model = model_setting(db, "ai_chat_model");
  return config;
}

}  // namespace

tl::expected<ProviderHandle, std::string> create_provider(AiConfig config, DbConnection& db, std::string_view service) {
  auto embedding_model = non_empty(std::move(config.embedding_model));
  auto chat_model = non_empty(std::move(config.chat_model));
  switch (config.kind) {
    case ProviderKind::OpenAi: {
      auto key = required_key(db, service, "openai", "OpenAI API key not configured. Please add it in Settings.");
      if (!key) return tl::unexpected(std::move(key.error()));
      return std::make_shared<OpenAiProvider>(std::move(*key), std::move(embedding_model), std::move(chat_model));
    }
    case ProviderKind::Anthropic: {
      auto key = required_key(db, service, "anthropic", "Anthropic API key not configured. Please add it in Settings.");
      if (!key) return tl::unexpected(std::move(key.error()));
      auto voyage = required_key(db, service, "voyage",
                                 "Voyage AI API key not configured. Anthropic requires a Voyage AI key for "
                                 "embeddings. Please add it in Settings.");
      if (!voyage) return tl::unexpected(std::move(voyage.error()));
      return std::make_shared<AnthropicProvider>(std::move(*key), std::move(*voyage), std::move(embedding_model),
                                                 std::move(chat_model));
    }
    case ProviderKind::Gemini: {
      auto key = required_key(db, service, "gemini", "Gemini API key not configured. Please add it in Settings.");
      if (!key) return tl::unexpected(std::move(key.error()));
      return std::make_shared<GeminiProvider>(std::move(*key), std::move(embedding_model), std::move(chat_model));
    }
    case ProviderKind::Ollama:
      return std::make_shared<OllamaProvider>(std::move(config.base_url), std::move(embedding_model),
                                              std::move(chat_model));
  }
  return tl::unexpected(std::string("Unknown provider"));
}

ProviderHandle create_provider_with_key(ProviderKind kind, const std::string& key) {
  switch (kind) {
    case ProviderKind::OpenAi: return std::make_shared<OpenAiProvider>(key);
    case ProviderKind::Anthropic: return std::make_shared<AnthropicProvider>(key, std::nullopt);
    case ProviderKind::Gemini: return std::make_shared<GeminiProvider>(key);
    case ProviderKind::Ollama: return std::make_shared<OllamaProvider>();
  }
  return std::make_shared<OpenAiProvider>(key);
}

AppResult<ProviderHandle> require_ai_provider(DbConnection& db, std::string_view service) {
  auto word = get_setting_value(db, "ai_provider");
  if (!word) return tl::unexpected(AppError::database(word.error().message));
  auto kind = parse_provider(word->value_or("openai"));
  if (!kind) return tl::unexpected(AppError::validation(std::move(kind.error())));
  auto provider = create_provider(saved_config(db, *kind), db, service);
  if (!provider) return tl::unexpected(AppError::ai_provider(std::move(provider.error())));
  return std::move(*provider);
}

ProviderHandle build_ai_provider(DbConnection& db, std::string_view service) {
  auto word = get_setting_value(db, "ai_provider");
  std::string text = word && *word ? std::move(**word) : std::string("openai");
  auto kind = parse_provider(text);
  if (!kind) {
    log::warn(kTarget, "Unknown AI provider: {}", kind.error());
    return nullptr;
  }
  auto provider = create_provider(saved_config(db, *kind), db, service);
  if (!provider) {
    log::warn(kTarget, "AI provider not configured ({}), skipping LLM operations", provider.error());
    return nullptr;
  }
  log::info(kTarget, "AI provider configured: {}", display_name(*kind));
  return std::move(*provider);
}

std::size_t embedding_dimension(DbConnection& db) {
  auto word = get_setting_value(db, "ai_provider");
  if (!word || !*word) return 1536;
  const std::string& provider = **word;
  if (provider == "gemini") return 768;
  if (provider != "openai" && provider != "anthropic" && provider != "ollama") return 1536;
  const std::string model = model_setting(db, "ai_embedding_model").value_or("");
  // An absent or empty model means the provider's default, whose dimension is the fallback row.
  if (provider == "openai") return openai_dimension(model);
  if (provider == "anthropic") return voyage_dimension(model);
  return ollama_dimension(model);
}

}  // namespace orvane::ai
