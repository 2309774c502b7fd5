#include "ai/settings.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "ai/api_key.hpp"
#include "ai/factory.hpp"
#include "ai/model_lists.hpp"
#include "logging/logger.hpp"
#include "storage/db/processing_counts.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"

namespace orvane::ai {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::settings";

// The words whose "{}_api_key" entries some reader uses. Any other word is refused before an
// entry name is formed from it.
constexpr std::array<std::string_view, 4> kKeyWords = {"openai", "anthropic", "gemini", "voyage"};
// The words `fetch_models` answers for (compared byte for byte).
constexpr std::array<std::string_view, 4> kListWords = {"openai", "gemini", "ollama", "anthropic"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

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
  auto provider = db_error_text(get_setting_value(db, "ai_provider"));
  if (!provider) return tl::unexpected(provider.error());
  auto embedding_model = db_error_text(get_setting_value(db, "ai_embedding_model"));
  if (!embedding_model) return tl::unexpected(embedding_model.error());
  auto chat_model = db_error_text(get_setting_value(db, "ai_chat_model"));
  if (!chat_model) return tl::unexpected(chat_model.error());

  AiSettings settings;
  settings.provider = provider->value_or("openai");
  settings.embedding_model = std::move(*embedding_model);
  settings.chat_model = std::move(*chat_model);
  if (auto kind = parse_provider(settings.provider)) {
    settings.has_api_key = *kind == ProviderKind::Ollama || api_key_stored(db, secret_service, provider_word(*kind));
  }
  return settings;
}

TextResult<std::optional<std::string>> save_ai_settings(DbConnection& db, const std::string& provider,
                                                        const std::optional<std::string>& embedding_model,
                                                        const std::optional<std::string>& chat_model) {
  const std::size_t old_dim = embedding_dimension(db);
  auto stored = db_error_text(get_setting_value(db, "ai_provider"));
  if (!stored) return tl::unexpected(stored.error());
  if (auto w = db_error_text(set_setting_value(db, "ai_provider", provider)); !w) return tl::unexpected(w.error());

  const bool same_provider = stored->has_value() && **stored == provider;
  // On a change of provider a model not given is written as the empty text: the new provider's default.
  for (auto [key, model] : {std::pair{"ai_embedding_model", &embedding_model}, std::pair{"ai_chat_model", &chat_model}}) {
    if (same_provider && !model->has_value()) continue;
    if (auto w = db_error_text(set_setting_value(db, key, model->value_or(""))); !w) return tl::unexpected(w.error());
  }
  return dimension_warning(db, old_dim, embedding_dimension(db));
}

TextResult<void> save_api_key(DbConnection& db, std::string_view secret_service, const std::string& provider,
                              const std::string& api_key) {
  if (!is_one_of(provider, kKeyWords)) return tl::unexpected("Unknown provider: " + provider);
  // A pasted key often carries a newline; one that still holds a control character would add or
  // end header lines in every later request.
  auto key = check_api_key(key_vendor_name(provider).value_or(provider), api_key);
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
  if (!is_one_of(provider, kListWords)) return tl::unexpected("Unknown provider: " + provider);

  auto key = get_api_key(db, secret_service, provider);
  if (!key) return tl::unexpected(key.error());
  const std::string api_key = key->value_or("");

  tl::expected<ModelLists, std::string> lists;
  if (provider == "openai")
    lists = list_openai_models(api_key);
  else if (provider == "gemini")
    lists = list_gemini_models(api_key);
  else if (provider == "ollama")
    lists = list_ollama_models();
  else
    lists = anthropic_model_lists();
  if (!lists) return tl::unexpected(lists.error());
  return AvailableModels{std::move(lists->embedding_models), std::move(lists->chat_models)};
}

}  // namespace orvane::ai
