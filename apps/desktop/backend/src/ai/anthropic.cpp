#include "ai/anthropic.hpp"

#include "ai/vendor_http.hpp"

namespace orvane::ai {

std::size_t voyage_dimension(std::string_view embedding_model) {
  if (embedding_model == "voyage-3" || embedding_model == "voyage-3-large" || embedding_model == "voyage-code-3")
    return 1024;
  return 512;
}

AnthropicProvider::AnthropicProvider(std::string api_key, std::optional<std::string> voyage_api_key,
                                     std::optional<std::string> embedding_model,
                                     std::optional<std::string> chat_model)
    : api_key_(std::move(api_key)),
      embedding_model_(embedding_model ? std::move(*embedding_model) : kDefaultEmbeddingModel),
      chat_model_(chat_model ? std::move(*chat_model) : kDefaultChatModel),
      voyage_api_key_(std::move(voyage_api_key)),
      client_(kProviderTimeout) {}

std::size_t AnthropicProvider::dimension() const { return voyage_dimension(embedding_model_); }

AiResult<std::vector<Embedding>> AnthropicProvider::do_embed(std::vector<std::string> texts,
                                                             std::stop_token stop) const {
  if (texts.empty()) return std::vector<Embedding>{};
  if (!voyage_api_key_) return tl::unexpected(std::string("Voyage AI API key required for Anthropic embeddings"));
  const std::string& key = *voyage_api_key_;
  nlohmann::json body = {{"input", std::move(texts)}, {"model", embedding_model_}, {"input_type", "document"}};
  auto reply = post_json(client_, vendor_base_url(Vendor::Voyage) + "/v1/embeddings",
                         {{"Authorization", "Bearer " + key}}, body, stop, key);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (!reply->success()) return tl::unexpected(vendor_error("Voyage AI API error", *reply, key));
  auto json = parse_reply_json(*reply, key);
  if (!json) return tl::unexpected(std::move(json.error()));
  const auto* data = find_path(*json, {"data"});
  if (!data || !data->is_array()) return tl::unexpected(std::string("Invalid response format"));
  std::vector<Embedding> vectors;
  vectors.reserve(data->size());
  for (const auto& item : *data) vectors.push_back(parse_embedding_item(item));
  return vectors;
}

AiResult<std::string> AnthropicProvider::do_generate(const std::string& prompt, std::stop_token stop) const {
  nlohmann::json body = {
      {"model", chat_model_},
      {"max_tokens", 4096},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})},
  };
  auto reply = post_json(client_, vendor_base_url(Vendor::Anthropic) + "/v1/messages",
                         {{"x-api-key", api_key_}, {"anthropic-version", "2023-06-01"}}, body, stop, api_key_);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (!reply->success()) return tl::unexpected(vendor_error("Anthropic API error", *reply, api_key_));
  auto json = parse_reply_json(*reply, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  return text_at(*json, {"content", "[0]", "text"});
}

}  // namespace orvane::ai
