#include "ai/openai.hpp"

#include "ai/vendor_http.hpp"

namespace orvane::ai {

std::size_t openai_dimension(std::string_view embedding_model) {
  return embedding_model == "text-embedding-3-large" ? 3072 : 1536;
}

OpenAiProvider::OpenAiProvider(std::string api_key, std::optional<std::string> embedding_model,
                               std::optional<std::string> chat_model)
    : api_key_(std::move(api_key)),
      embedding_model_(embedding_model ? std::move(*embedding_model) : kDefaultEmbeddingModel),
      chat_model_(chat_model ? std::move(*chat_model) : kDefaultChatModel),
      client_(kProviderTimeout) {}

std::size_t OpenAiProvider::dimension() const { return openai_dimension(embedding_model_); }

AiResult<std::vector<Embedding>> OpenAiProvider::do_embed(std::vector<std::string> texts, std::stop_token stop) const {
  if (texts.empty()) return std::vector<Embedding>{};
  nlohmann::json body = {{"input", std::move(texts)}, {"model", embedding_model_}};
  auto reply = post_json(client_, vendor_base_url(Vendor::OpenAi) + "/v1/embeddings",
                         {{"Authorization", "Bearer " + api_key_}}, body, stop, api_key_);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (!reply->success()) return tl::unexpected(vendor_error("OpenAI API error", *reply, api_key_));
  auto json = parse_reply_json(*reply, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  if (!json->is_object()) return tl::unexpected(std::string("Invalid response format"));
  auto data = json->find("data");
  if (data == json->end() || !data->is_array()) return tl::unexpected(std::string("Invalid response format"));
  std::vector<Embedding> vectors;
  vectors.reserve(data->size());
  for (const auto& item : *data) vectors.push_back(parse_embedding_item(item));
  return vectors;
}

AiResult<std::string> OpenAiProvider::do_generate(const std::string& prompt, std::stop_token stop) const {
  nlohmann::json body = {
      {"model", chat_model_},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", prompt}}})},
      {"temperature", 0.3},
      {"max_tokens", 16384},
  };
  auto reply = post_json(client_, vendor_base_url(Vendor::OpenAi) + "/v1/chat/completions",
                         {{"Authorization", "Bearer " + api_key_}}, body, stop, api_key_);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (!reply->success()) return tl::unexpected(vendor_error("OpenAI Completion error", *reply, api_key_));
  auto json = parse_reply_json(*reply, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  return text_at(*json, {"choices", "[0]", "message", "content"});
}

}  // namespace orvane::ai
