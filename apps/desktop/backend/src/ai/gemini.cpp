#include "ai/gemini.hpp"

#include "ai/vendor_http.hpp"

namespace orvane::ai {

std::string model_path_segment(std::string_view model) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : model) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

GeminiProvider::GeminiProvider(std::string api_key, std::optional<std::string> embedding_model,
                               std::optional<std::string> chat_model)
    : VendorProvider(ApiKey("Gemini", api_key), std::move(embedding_model), kDefaultEmbeddingModel,
                     std::move(chat_model), kDefaultChatModel) {}

AiResult<std::vector<Embedding>> GeminiProvider::do_embed(std::vector<std::string> texts, std::stop_token stop) const {
  std::vector<Embedding> vectors;
  if (texts.empty()) return vectors;
  const std::string url =
      vendor_base_url(Vendor::Gemini) + "/v1beta/models/" + model_path_segment(embedding_model_) + ":embedContent";
  vectors.reserve(texts.size());
  for (auto& text : texts) {
    nlohmann::json body = {
        {"model", "models/" + embedding_model_},
        {"content", {{"parts", nlohmann::json::array({{{"text", std::move(text)}}})}}},
    };
    auto json = call(url, api_key_.header("x-goog-api-key"), body, "Gemini API error", stop, api_key_);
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
      vendor_base_url(Vendor::Gemini) + "/v1beta/models/" + model_path_segment(chat_model_) + ":generateContent";
  auto json = call(url, api_key_.header("x-goog-api-key"), body, "Gemini API error", stop, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  return text_at(*json, {"candidates", "[0]", "content", "parts", "[0]", "text"});
}

}  // namespace orvane::ai
