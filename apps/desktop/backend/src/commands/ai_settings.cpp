// The AI settings commands: read and save the provider and models, store and try an API key,
// list the models a provider offers.
#include <string>
#include <string_view>

#include "ai/ai_settings.hpp"
#include "ai/api_key.hpp"
#include "ai/factory.hpp"
#include "ai/model_lists.hpp"
#include "commands/command_table.hpp"
#include "replies/ai_replies.hpp"
#include "app/app_state.hpp"
#include "logging/logger.hpp"
#include "storage/db/processing_counts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::settings";

nlohmann::ordered_json null_reply() { return nlohmann::ordered_json(nullptr); }

CommandReply get_ai_settings(CommandContext& ctx) {
  DbConnection& db = *ctx.state->db;
  auto saved = ai::load_ai_settings(db);
  if (const auto& error = saved.first_error()) return tl::unexpected(db_error_text(*error));

  AiSettings settings;
  settings.provider = saved.provider_word();
  settings.embedding_model = std::move(saved.embedding_model);
  settings.chat_model = std::move(saved.chat_model);
  if (auto kind = ai::parse_provider(settings.provider)) {
    settings.has_api_key = *kind == ai::ProviderKind::Ollama || api_key_stored(db, ctx.state->secret_service, ai::provider_word(*kind));
  }
  return to_json(settings);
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

CommandReply save_ai_settings(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  auto embedding_model = ctx.args.optional_text("embeddingModel");
  if (!embedding_model) return tl::unexpected(embedding_model.error());
  auto chat_model = ctx.args.optional_text("chatModel");
  if (!chat_model) return tl::unexpected(chat_model.error());
  DbConnection& db = *ctx.state->db;

  const std::size_t old_dim = ai::embedding_dimension(db);
  if (auto w = db_error_text(ai::save_ai_settings(db, *provider, *embedding_model, *chat_model)); !w)
    return tl::unexpected(w.error());

  auto warning = dimension_warning(db, old_dim, ai::embedding_dimension(db));
  if (!warning) return tl::unexpected(warning.error());
  if (!*warning) return null_reply();
  return nlohmann::ordered_json(**warning);
}

CommandReply save_api_key(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  auto api_key = ctx.args.text("apiKey");
  if (!api_key) return tl::unexpected(api_key.error());
  // Any word but the key words is refused before an entry name is formed from it.
  const auto vendor = ai::key_vendor_name(*provider);
  if (!vendor) return tl::unexpected("Unknown provider: " + *provider);
  // A pasted key often carries a newline; one that still holds a control character would add or
  // end header lines in every later request.
  auto key = ai::check_api_key(*vendor, *api_key);
  if (!key) return tl::unexpected(std::move(key.error()));

  auto stored = set_secret(*ctx.state->db, ctx.state->secret_service, api_key_entry(*provider), *key);
  if (!stored) return tl::unexpected(stored.error());
  log::info(kTarget, "API key saved for provider: {}", *provider);
  return null_reply();
}

CommandReply test_api_key(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  auto api_key = ctx.args.text("apiKey");
  if (!api_key) return tl::unexpected(api_key.error());

  ApiKeyTestResult result;
  auto kind = ai::parse_provider(*provider);
  if (!kind) {
    result.error = kind.error();
    return to_json(result);
  }
  // Ollama takes no key, so there is nothing to refuse.
  if (*kind != ai::ProviderKind::Ollama) {
    if (auto key = ai::check_api_key(ai::display_name(*kind), *api_key); !key) {
      result.error = std::move(key.error());
      return to_json(result);
    }
  }
  // The provider trims the key itself and redacts it both as typed and as sent.
  auto candidate = ai::create_provider_with_key(*kind, *api_key);
  // Anthropic's key only reaches the chat API; the others are tried on one embedding.
  ai::AiResult<void> outcome;
  if (*kind == ai::ProviderKind::Anthropic) {
    auto reply = candidate->generate("Say 'ok'");
    if (!reply) outcome = tl::unexpected(std::move(reply.error()));
  } else {
    auto vectors = candidate->embed({"test"});
    if (!vectors) outcome = tl::unexpected(std::move(vectors.error()));
  }
  result.success = outcome.has_value();
  if (!outcome) result.error = std::move(outcome.error());
  return to_json(result);
}

AvailableModels to_reply(ai::ModelLists lists) {
  return AvailableModels{std::move(lists.embedding_models), std::move(lists.chat_models)};
}

CommandReply fetch_models(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  // The words are compared byte for byte here.
  const auto kind = ai::provider_of_word(*provider);
  if (!kind) return tl::unexpected("Unknown provider: " + *provider);

  auto key = get_api_key(*ctx.state->db, ctx.state->secret_service, *provider);
  if (!key) return tl::unexpected(key.error());
  const std::string api_key = key->value_or("");

  tl::expected<ai::ModelLists, std::string> lists;
  switch (*kind) {
    case ai::ProviderKind::OpenAi: lists = ai::list_openai_models(api_key); break;
    case ai::ProviderKind::Gemini: lists = ai::list_gemini_models(api_key); break;
    case ai::ProviderKind::Ollama: lists = ai::list_ollama_models(); break;
    case ai::ProviderKind::Anthropic: lists = ai::anthropic_model_lists(); break;
  }
  if (!lists) return tl::unexpected(lists.error());
  return to_json(to_reply(std::move(*lists)));
}

}  // namespace

void register_ai_settings_commands(CommandTable& table) {
  table.set("get_ai_settings", get_ai_settings);
  table.set("save_ai_settings", save_ai_settings);
  table.set("save_api_key", save_api_key);
  table.set("test_api_key", test_api_key);
  table.set("fetch_models", fetch_models);
}

}  // namespace orvane
