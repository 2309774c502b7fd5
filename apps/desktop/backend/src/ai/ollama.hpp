#pragma once
// A local Ollama server over plain HTTP; no key. One /api/embed request per text.
#include <optional>
#include <string>

#include "ai/vendor_provider.hpp"

namespace orvane::ai {

// The health check's text when nothing answers at the server's address.
inline constexpr const char* kOllamaNotRunning = "Ollama server is not running. Please start Ollama and try again.";

class OllamaProvider final : public VendorProvider {
 public:
  static constexpr const char* kDefaultEmbeddingModel = "nomic-embed-text";
  static constexpr const char* kDefaultChatModel = "llama3.2";

  // An absent base address is this machine's server, "http://127.0.0.1:11434".
  explicit OllamaProvider(std::optional<std::string> base_url = std::nullopt,
                          std::optional<std::string> embedding_model = std::nullopt,
                          std::optional<std::string> chat_model = std::nullopt);

  std::string_view name() const override { return "Ollama"; }
  // 384 for "all-minilm", 1024 for "mxbai-embed-large" and "snowflake-arctic-embed", else 768.
  std::size_t dimension() const override;

  // True when GET {base}/api/tags answers 2xx; never fails.
  bool is_available(std::stop_token stop = {}) const;

  const std::string& base_url() const { return base_url_; }

 private:
  AiResult<std::vector<Embedding>> do_embed(std::vector<std::string> texts, std::stop_token stop) const override;
  AiResult<std::string> do_generate(const std::string& prompt, std::stop_token stop) const override;
  // The health check's failure: kOllamaNotRunning when nothing answers GET {base}/api/tags, else
  // "Ollama API error ({status}): {body}" for an answer outside 2xx.
  AiResult<void> do_health_check(std::stop_token stop) const override;

  const std::string base_url_;
};

// 384 for "all-minilm", 1024 for "mxbai-embed-large" and "snowflake-arctic-embed", else 768.
std::size_t ollama_dimension(std::string_view embedding_model);

}  // namespace orvane::ai
