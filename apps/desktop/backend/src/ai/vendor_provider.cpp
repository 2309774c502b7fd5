/*
 * Fixes a provider's key, model names and HTTP client at construction, all const afterwards, so
 * that a call only has to hand its request to call_json with that client.
 */
#include "ai/vendor_provider.hpp"

#include "ai/vendor_http.hpp"

namespace orvane::ai {

namespace {

std::string model_or(std::optional<std::string> model, std::string_view fallback) {
  // The fallback is copied into an owned string, so its view need only live through the
  // constructor call.
  return model ? std::move(*model) : std::string(fallback);
}

}  // namespace

VendorProvider::VendorProvider(ApiKey api_key, std::optional<std::string> embedding_model,
                               std::string_view default_embedding_model, std::optional<std::string> chat_model,
                               std::string_view default_chat_model)
    : api_key_(std::move(api_key)),
      embedding_model_(model_or(std::move(embedding_model), default_embedding_model)),
      chat_model_(model_or(std::move(chat_model), default_chat_model)),
      client_(kProviderTimeout) {}

AiResult<nlohmann::json> VendorProvider::call(const std::string& url, tl::expected<http::Headers, std::string> headers,
                                              const nlohmann::json& body, std::string_view error_prefix,
                                              std::stop_token stop, const ApiKey& key) const {
  // Redaction covers the `key` argument, not api_key_, so it must be the key that `headers` or
  // `url` really carries.
  return call_json(client_, url, std::move(headers), body, error_prefix, stop, key);
}

}  // namespace orvane::ai
