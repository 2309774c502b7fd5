/*
 * Builds the two JSON requests of the OpenAI backend and picks the results out of the replies.
 * Both operations go through the inherited `call`, which yields parsed JSON or an error text that
 * is passed on unchanged.
 */
#include "ai/openai.hpp"

#include "ai/vendor_http.hpp"

namespace orvane::ai {

std::size_t openai_dimension(std::string_view embedding_model) {
  // Neither request asks for a vector length, so this number has to match what the model returns
  // by default; an unknown model name counts as 1536.
  return embedding_model == "text-embedding-3-large" ? 3072 : 1536;
}

OpenAiProvider::OpenAiProvider(std::string api_key, std::optional<std::string> embedding_model,
                               std::optional<std::string> chat_model)
    : VendorProvider(ApiKey("OpenAI", api_key), std::move(embedding_model), kDefaultEmbeddingModel,
                     std::move(chat_model), kDefaultChatModel) {}

std::size_t OpenAiProvider::dimension() const { return openai_dimension(embedding_model_); }

AiResult<std::vector<Embedding>> OpenAiProvider::do_embed(std::vector<std::string> texts, std::stop_token stop) const {
  // An empty list gives an empty result without a request.
  if (texts.empty()) return std::vector<Embedding>{};
  nlohmann::json body = {{"input", std::move(texts)}, {"model", embedding_model_}};
  auto json = call(vendor_base_url(Vendor::OpenAi) + "/v1/embeddings", api_key_.header("Authorization", "Bearer "),
                   body, "OpenAI API error", stop, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  return embeddings_from_data(*json);
}

AiResult<std::string> OpenAiProvider::do_generate(const std::string& prompt, std::stop_token stop) const {
  nlohmann::json body = {
      {"model", chat_model_},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})},
      {"temperature", 0.3},
      {"max_tokens", 16384},
  };
  auto json = call(vendor_base_url(Vendor::OpenAi) + "/v1/chat/completions",
                   api_key_.header("Authorization", "Bearer "), body, "OpenAI Completion error", stop, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  // Only the first choice is read.
  return text_at(*json, {"choices", "[0]", "message", "content"});
}

}  // namespace orvane::ai
