/*
 * Sends chat prompts to Anthropic's Messages endpoint and texts for embedding to Voyage AI's, so
 * two keys and two hosts are in play. Both paths build a JSON body and pass it to `call` with a
 * header result that may carry a key's refusal instead of headers. They then return that call's
 * error or the part picked out of the reply. Chat does not consult the Voyage key.
 */
#include "ai/anthropic.hpp"

#include "ai/vendor_http.hpp"

namespace orvane::ai {

namespace {

// A key that `ApiKey` refuses still yields a value here; the refusal surfaces later, from `header`
// in do_embed.
std::optional<ApiKey> voyage_key(const std::optional<std::string>& typed) {
  if (!typed) return std::nullopt;
  return ApiKey("Voyage AI", *typed);
}

}  // namespace

std::size_t voyage_dimension(std::string_view embedding_model) {
  // Whole names are compared, so the default "voyage-3-lite" does not match "voyage-3" and gives
  // 512.
  if (embedding_model == "voyage-3" || embedding_model == "voyage-3-large" || embedding_model == "voyage-code-3")
    return 1024;
  return 512;
}

AnthropicProvider::AnthropicProvider(std::string api_key, std::optional<std::string> voyage_api_key,
                                     std::optional<std::string> embedding_model,
                                     std::optional<std::string> chat_model)
    : VendorProvider(ApiKey("Anthropic", api_key), std::move(embedding_model), kDefaultEmbeddingModel,
                     std::move(chat_model), kDefaultChatModel),
      voyage_api_key_(voyage_key(voyage_api_key)) {}

std::size_t AnthropicProvider::dimension() const { return voyage_dimension(embedding_model_); }

AiResult<std::vector<Embedding>> AnthropicProvider::do_embed(std::vector<std::string> texts,
                                                             std::stop_token stop) const {
  // Tested before the key, so an empty batch succeeds even without a Voyage key.
  if (texts.empty()) return std::vector<Embedding>{};
  if (!voyage_api_key_) return tl::unexpected(std::string("Voyage AI API key required for Anthropic embeddings"));
  nlohmann::json body = {{"input", std::move(texts)}, {"model", embedding_model_}, {"input_type", "document"}};
  auto json = call(vendor_base_url(Vendor::Voyage) + "/v1/embeddings", voyage_api_key_->header("Authorization", "Bearer "),
                   body, "Voyage AI API error", stop, *voyage_api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  return embeddings_from_data(*json);
}

AiResult<std::string> AnthropicProvider::do_generate(const std::string& prompt, std::stop_token stop) const {
  nlohmann::json body = {
      {"model", chat_model_},
      {"max_tokens", 4096},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})},
  };
  auto headers = api_key_.header("x-api-key");
  // The version header joins only an accepted key; a refusal travels on to `call` unchanged.
  if (headers) headers->emplace_back("anthropic-version", "2023-06-01");
  auto json = call(vendor_base_url(Vendor::Anthropic) + "/v1/messages", std::move(headers), body,
                   "Anthropic API error", stop, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  // Follows the first content block: {"content":[{"text":"Hi"}]} gives "Hi".
  return text_at(*json, {"content", "[0]", "text"});
}

}  // namespace orvane::ai
