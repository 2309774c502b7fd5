/*
 * Runs embeddings, chat and the health check against the Ollama server at `base_url_`, without any
 * key. The health check asks for the model list through `send_request`, whereas embedding and
 * generation post JSON through `call`. Texts are embedded one request at a time, in input order.
 */
#include "ai/ollama.hpp"

#include "ai/vendor_http.hpp"

namespace orvane::ai {

// Names must match in full. Any other name gives 768, including the empty one that
// embedding_dimension passes when no model is saved.
std::size_t ollama_dimension(std::string_view embedding_model) {
  if (embedding_model == "all-minilm") return 384;
  if (embedding_model == "mxbai-embed-large" || embedding_model == "snowflake-arctic-embed") return 1024;
  return 768;
}

// The default-constructed `ApiKey` has nothing to redact, so `api_key_` can still be passed to the
// shared request helpers. The paths appended to the address start with "/", so it is expected
// without a trailing one.
OllamaProvider::OllamaProvider(std::optional<std::string> base_url, std::optional<std::string> embedding_model,
                               std::optional<std::string> chat_model)
    : VendorProvider(ApiKey(), std::move(embedding_model), kDefaultEmbeddingModel, std::move(chat_model),
                     kDefaultChatModel),
      base_url_(base_url ? std::move(*base_url) : vendor_base_url(Vendor::Ollama)) {}

std::size_t OllamaProvider::dimension() const { return ollama_dimension(embedding_model_); }

// False covers both a server that cannot be reached and one that answers with a refusal;
// do_health_check tells the two apart by its error text.
bool OllamaProvider::is_available(std::stop_token stop) const { return do_health_check(stop).has_value(); }

AiResult<void> OllamaProvider::do_health_check(std::stop_token stop) const {
  http::Request request;
  request.url = base_url_ + "/api/tags";
  auto reply = send_request(client_, std::move(request), stop, api_key_);
  // The client's own error is dropped in favour of the fixed text.
  if (!reply) return tl::unexpected(std::string(kOllamaNotRunning));
  // Something answered: a server that refuses is running, and its own words say why it refuses.
  if (!reply->success()) return tl::unexpected(vendor_error("Ollama API error", *reply, api_key_));
  return {};
}

AiResult<std::vector<Embedding>> OllamaProvider::do_embed(std::vector<std::string> texts, std::stop_token stop) const {
  std::vector<Embedding> vectors;
  if (texts.empty()) return vectors;
  const std::string url = base_url_ + "/api/embed";
  vectors.reserve(texts.size());
  for (auto& text : texts) {
    nlohmann::json body = {{"model", embedding_model_}, {"input", std::move(text)}};
    auto json = call(url, http::Headers{}, body, "Ollama API error", stop, api_key_);
    if (!json) return tl::unexpected(std::move(json.error()));
    const auto* first = find_path(*json, {"embeddings", "[0]"});
    // Each request carries one text, so its vector is the first entry. A reply without an array
    // there fails the whole batch, and the vectors already gathered are dropped.
    if (!first || !first->is_array()) return tl::unexpected(std::string("Invalid embedding response"));
    vectors.push_back(embedding_from_numbers(first));
  }
  return vectors;
}

AiResult<std::string> OllamaProvider::do_generate(const std::string& prompt, std::stop_token stop) const {
  // Ollama streams its answer as a series of JSON objects unless "stream" is false; the single
  // "response" read below depends on getting one complete object.
  nlohmann::json body = {
      {"model", chat_model_},
      {"prompt", prompt},
      {"stream", false},
      {"options", {{"temperature", 0.3}}},
  };
  auto json = call(base_url_ + "/api/generate", http::Headers{}, body, "Ollama API error", stop, api_key_);
  if (!json) return tl::unexpected(std::move(json.error()));
  return text_at(*json, {"response"});
}

}  // namespace orvane::ai
