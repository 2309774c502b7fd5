#pragma once
// Google Gemini: one embedContent request per text, generateContent for chat. The key goes in
// the x-goog-api-key header, never in the address.
#include <optional>
#include <string>

#include "ai/vendor_provider.hpp"

namespace orvane::ai {

class GeminiProvider final : public VendorProvider {
 public:
  static constexpr const char* kDefaultEmbeddingModel = "text-embedding-004";
  static constexpr const char* kDefaultChatModel = "gemini-2.5-flash";

  // The key is sent trimmed; one holding a control character fails every operation before
  // anything is sent.
  explicit GeminiProvider(std::string api_key, std::optional<std::string> embedding_model = std::nullopt,
                          std::optional<std::string> chat_model = std::nullopt);

  std::string_view name() const override { return "Gemini"; }
  std::size_t dimension() const override { return 768; }

 private:
  AiResult<std::vector<Embedding>> do_embed(std::vector<std::string> texts, std::stop_token stop) const override;
  AiResult<std::string> do_generate(const std::string& prompt, std::stop_token stop) const override;
};

}  // namespace orvane::ai
