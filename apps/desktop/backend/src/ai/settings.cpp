#include "ai/settings.hpp"

#include <utility>

#include <fmt/format.h>

#include "ai/ai_settings.hpp"
#include "ai/api_key.hpp"
#include "ai/factory.hpp"
#include "ai/model_lists.hpp"
#include "logging/logger.hpp"
#include "storage/db/processing_counts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"

namespace orvane::ai {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::settings";

// The warning when the dimension changed and some site already has embedded chunks.
TextResult<std::optional<std::string>> dimension_warning(DbConnection& db, std::size_t old_dim, std::size_t new_dim) {
  if (old_dim == new_dim) return std::optional<std::string>();
  auto sites = db_error_text(list_sites(db));
  if (!sites) return tl::unexpected(sites.error());
  for (const auto& site : *sites) {
    auto counts = db_error_text(get_processing_counts(db, site.id));
    if (!counts) return tl::unexpected(counts.error());
    if (counts->embedded_chunks > 0)
      return std::optional<std::string>(fmt::format(
          "Embedding dimensions changed ({} \xE2\x86\x92 {}). You need to re-process your sites for the new "
          "provider to work correctly.",
          old_dim, new_dim));
  }
  return std::optional<std::string>();
}

}  // namespace

TextResult<AiSettings> read_ai_settings(DbConnection& db, std::string_view secret_service) {
  auto saved = load_ai_settings(db);
  if (const auto& error = saved.first_error()) return tl::unexpected(db_error_text(*error));

  AiSettings settings;
  settings.provider = saved.provider_word();
  settings.embedding_model = std::move(saved.embedding_model);
  settings.chat_model = std::move(saved.chat_model);
  if (auto kind = parse_provider(settings.provider)) {
    settings.has_api_key = *kind == ProviderKind::Ollama || api_key_stored(db, secret_service, provider_word(*kind));
  }
  return settings;
}

TextResult<std::optional<std::string>> update_ai_settings(DbConnection& db, const std::string& provider,
                                                          const std::optional<std::string>& embedding_model,
                                                          const std::optional<std::string>& chat_model) {
  const std::size_t old_dim = embedding_dimension(db);
  if (auto w = db_error_text(save_ai_settings(db, provider, embedding_model, chat_model)); !w)
    return tl::unexpected(w.error());
  return dimension_warning(db, old_dim, embedding_dimension(db));
}

TextResult<void> save_api_key(DbConnection& db, std::string_view secret_service, const std::string& provider,
                              const std::string& api_key) {
  // Any word but the key words is refused before an entry name is formed from it.
  const auto vendor = key_vendor_name(provider);
  if (!vendor) return tl::unexpected("Unknown provider: " + provider);
  // A pasted key often carries a newline; one that still holds a control character would add or
  // end header lines in every later request.
  auto key = check_api_key(*vendor, api_key);
  if (!key) return tl::unexpected(std::move(key.error()));

  auto stored = set_secret(db, secret_service, api_key_entry(provider), *key);
  if (!stored) return tl::unexpected(stored.error());
  log::info(kTarget, "API key saved for provider: {}", provider);
  return {};
}

ApiKeyTestResult test_api_key(const std::string& provider, const std::string& api_key) {
  ApiKeyTestResult result;
  auto kind = parse_provider(provider);
  if (!kind) {
    result.error = kind.error();
    return result;
  }
  // Ollama takes no key, so there is nothing to refuse.
  if (*kind != ProviderKind::Ollama) {
    if (auto key = check_api_key(display_name(*kind), api_key); !key) {
      result.error = std::move(key.error());
      return result;
    }
  }
  // The provider trims the key itself and redacts it both as typed and as sent.
  auto candidate = create_provider_with_key(*kind, api_key);
  // Anthropic's key only reaches the chat API; the others are tried on one embedding.
  AiResult<void> outcome;
  if (*kind == ProviderKind::Anthropic) {
    auto reply = candidate->generate("Say 'ok'");
    if (!reply) outcome = tl::unexpected(std::move(reply.error()));
  } else {
    auto vectors = candidate->embed({"test"});
    if (!vectors) outcome = tl::unexpected(std::move(vectors.error()));
  }
  result.success = outcome.has_value();
  if (!outcome) result.error = std::move(outcome.error());
  return result;
}

TextResult<AvailableModels> fetch_models(DbConnection& db, std::string_view secret_service, const std::string& provider) {
  // The words are compared byte for byte here.
  const auto kind = provider_of_word(provider);
  if (!kind) return tl::unexpected("Unknown provider: " + provider);

  auto key = get_api_key(db, secret_service, provider);
  if (!key) return tl::unexpected(key.error());
  const std::string api_key = key->value_or("");

  tl::expected<ModelLists, std::string> lists;
  switch (*kind) {
    case ProviderKind::OpenAi: lists = list_openai_models(api_key); break;
    case ProviderKind::Gemini: lists = list_gemini_models(api_key); break;
    case ProviderKind::Ollama: lists = list_ollama_models(); break;
    case ProviderKind::Anthropic: lists = anthropic_model_lists(); break;
  }
  if (!lists) return tl::unexpected(lists.error());
  return AvailableModels{std::move(lists->embedding_models), std::move(lists->chat_models)};
}

}  // namespace orvane::ai
