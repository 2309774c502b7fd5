#pragma once
// Anthropic for chat (Messages API) with Voyage AI for embeddings, each with its own key.
#include <optional>
#include <string>

#include "ai/vendor_provider.hpp"

namespace orvane::ai {

class AnthropicProvider final : public VendorProvider {
 public:
  static constexpr const char* kDefaultEmbeddingModel = "voyage-3-lite";
  static constexpr const char* kDefaultChatModel = "claude-haiku-4-5-20251001";

  // Without a Voyage AI key the provider generates text but cannot embed. Keys are sent trimmed;
  // one holding a control character fails the operations that need it before anything is sent.
  AnthropicProvider(std::string api_key, std::optional<std::string> voyage_api_key,
                    std::optional<std::string> embedding_model = std::nullopt,
                    std::optional<std::string> chat_model = std::nullopt);

  std::string_view name() const override { return "Anthropic"; }
  // 1024 for "voyage-3", "voyage-3-large", "voyage-code-3", else 512.
  std::size_t dimension() const override;

  bool has_voyage_key() const { return voyage_api_key_.has_value(); }

 private:
  AiResult<std::vector<Embedding>> do_embed(std::vector<std::string> texts, std::stop_token stop) const override;
  AiResult<std::string> do_generate(const std::string& prompt, std::stop_token stop) const override;

  const std::optional<ApiKey> voyage_api_key_;
};

// 1024 for "voyage-3", "voyage-3-large", "voyage-code-3", else 512 (byte-for-byte comparison).
std::size_t voyage_dimension(std::string_view embedding_model);

}  // namespace orvane::ai
