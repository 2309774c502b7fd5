#pragma once
// What the four vendor providers hold alike: the key, the two models (the vendor's defaults when
// absent) and one HTTP client bounded by the provider limit, and the one call path they share.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/api_key.hpp"
#include "ai/provider.hpp"
#include "base/http_client.hpp"

namespace orvane::ai {

class VendorProvider : public AiProvider {
 public:
  const std::string& embedding_model() const { return embedding_model_; }
  const std::string& chat_model() const { return chat_model_; }

 protected:
  // Absent models take the defaults; present ones are used unchanged (the empty text included).
  VendorProvider(ApiKey api_key, std::optional<std::string> embedding_model, std::string_view default_embedding_model,
                 std::optional<std::string> chat_model, std::string_view default_chat_model);

  // `call_json` through this provider's client; `key` is what the request carries and what is
  // redacted from every text.
  AiResult<nlohmann::json> call(const std::string& url, tl::expected<http::Headers, std::string> headers,
                                const nlohmann::json& body, std::string_view error_prefix, std::stop_token stop,
                                const ApiKey& key) const;

  const ApiKey api_key_;
  const std::string embedding_model_;
  const std::string chat_model_;
  const http::Client client_;
};

}  // namespace orvane::ai
