#pragma once
// OpenAI: embeddings and chat completions, the key sent as a bearer token.
#include <optional>
#include <string>

#include "ai/vendor_provider.hpp"

namespace orvane::ai {

class OpenAiProvider final : public VendorProvider {
 public:
  static constexpr const char* kDefaultEmbeddingModel = "text-embedding-3-small";
  static constexpr const char* kDefaultChatModel = "gpt-5-mini";

  // Absent models take the defaults above; present ones are used unchanged. The key is sent
  // trimmed; one holding a control character fails every operation before anything is sent.
  explicit OpenAiProvider(std::string api_key, std::optional<std::string> embedding_model = std::nullopt,
                          std::optional<std::string> chat_model = std::nullopt);

  std::string_view name() const override { return "OpenAI"; }
  // 3072 for "text-embedding-3-large", else 1536.
  std::size_t dimension() const override;

 private:
  AiResult<std::vector<Embedding>> do_embed(std::vector<std::string> texts, std::stop_token stop) const override;
  AiResult<std::string> do_generate(const std::string& prompt, std::stop_token stop) const override;
};

// 3072 for "text-embedding-3-large", else 1536 (byte-for-byte comparison).
std::size_t openai_dimension(std::string_view embedding_model);

}  // namespace orvane::ai
