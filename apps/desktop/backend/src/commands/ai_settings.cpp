// The AI settings commands: read and save the provider and models, store and try an API key,
// list the models a provider offers.
#include "ai/settings.hpp"
#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "replies/ai_replies.hpp"

namespace orvane {

namespace {

nlohmann::ordered_json null_reply() { return nlohmann::ordered_json(nullptr); }

CommandReply get_ai_settings(CommandContext& ctx) {
  auto settings = ai::read_ai_settings(*ctx.state->db, ctx.state->secret_service);
  if (!settings) return tl::unexpected(settings.error());
  return to_json(*settings);
}

CommandReply save_ai_settings(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  auto embedding_model = ctx.args.optional_text("embeddingModel");
  if (!embedding_model) return tl::unexpected(embedding_model.error());
  auto chat_model = ctx.args.optional_text("chatModel");
  if (!chat_model) return tl::unexpected(chat_model.error());
  auto warning = ai::update_ai_settings(*ctx.state->db, *provider, *embedding_model, *chat_model);
  if (!warning) return tl::unexpected(warning.error());
  if (!*warning) return null_reply();
  return nlohmann::ordered_json(**warning);
}

CommandReply save_api_key(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  auto api_key = ctx.args.text("apiKey");
  if (!api_key) return tl::unexpected(api_key.error());
  if (auto saved = ai::save_api_key(*ctx.state->db, ctx.state->secret_service, *provider, *api_key); !saved)
    return tl::unexpected(saved.error());
  return null_reply();
}

CommandReply test_api_key(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  auto api_key = ctx.args.text("apiKey");
  if (!api_key) return tl::unexpected(api_key.error());
  return to_json(ai::test_api_key(*provider, *api_key));
}

CommandReply fetch_models(CommandContext& ctx) {
  auto provider = ctx.args.text("provider");
  if (!provider) return tl::unexpected(provider.error());
  auto models = ai::fetch_models(*ctx.state->db, ctx.state->secret_service, *provider);
  if (!models) return tl::unexpected(models.error());
  return to_json(*models);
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
