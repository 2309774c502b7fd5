/*
 * Runs embeddings and chat against Gemini's REST interface. Texts are embedded one request at a
 * time and gathered in input order, while a prompt takes a single request. Both paths put the
 * model name in the address, pass the key's header result to `call`, and return its error or the
 * wanted part of the reply.
 */
#include "ai/gemini.hpp"

#include "ai/vendor_http.hpp"
#include "base/percent_coding.hpp"

namespace orvane::ai {

GeminiProvider::GeminiProvider(std::string api_key, std::optional<std::string> embedding_model,
                               std::optional<std::string> chat_model)
    : VendorProvider(ApiKey("Gemini", api_key), std::move(embedding_model), kDefaultEmbeddingModel,
                     std::move(chat_model), kDefaultChatModel) {}

AiResult<std::vector<Embedding>> GeminiProvider::do_embed(std::vector<std::string> texts, std::stop_token stop) const {
  std::vector<Embedding> vectors;
  if (texts.empty()) return vectors;
  // The name becomes a path segment, so it is percent-encoded; a "/" or "?" in it would otherwise
  // change the address. The JSON body below carries the same name unencoded.
  const std::string url =
      vendor_base_url(Vendor::Gemini) + "/v1beta/models/" + percent_encode(embedding_model_) + ":embedContent";
  vectors.reserve(texts.size());
  for (auto& text : texts) {
    nlohmann::json body = {
        {"model", "models/" + embedding_model_},
        {"content", {{"parts", nlohmann::json::array({{{"text", std::move(text)}}})}}},
    };
    auto json = call(url, api_key_.header("x-goog-api-key"), body, "Gemini API error", stop, api_key_);
    // The first failure discards the vectors gathered so far, so a successful result holds exactly
    // one vector per text.
    if (!json) return tl::unexpected(std::move(json.error()));
    vectors.push_back(embedding_from_numbers(find_path(*json, {"embedding", "values"})));
  }
  return vectors;
}

AiResult<std::string> GeminiProvider::do_generate(const std::string& prompt, std::stop_token stop) const {
  nlohmann::json body = {
      {"contents", nlohmann::json::array({{{"parts", nlohmann::json::array({{{"text", prompt}}})}}})},
      {"generationConfig", {{"temperature", 0.3}, {"maxOutputTokens", 8192}}},
  };
  const std::string url =
      vendor_base_url(Vendor::Gemini) + "/v1beta/models/" + percent_encode(chat_model_) + ":generateContent";
  auto json = call(url, api_key_.header("x-goog-api-key"), body, "Gemini API error", stop, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  // Only the first part of the first candidate is looked up.
  return text_at(*json, {"candidates", "[0]", "content", "parts", "[0]", "text"});
}

}  // namespace orvane::ai
