#pragma once
// The one interface every AI backend implements, the provider kinds and the reading of embedding
// vectors out of the vendors' replies.
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvane::ai {

using Embedding = std::vector<float>;

// Every provider operation ends with its value or with one error text; callers show, log and
// classify that text (the retry loop looks for words in it).
template <class T>
using AiResult = tl::expected<T, std::string>;

enum class ProviderKind { OpenAi, Anthropic, Gemini, Ollama };

// "openai", "anthropic", "gemini", "ollama": the settings and argument word.
std::string_view provider_word(ProviderKind kind);
// The kind whose word `word` is, compared byte for byte; none for any other text.
std::optional<ProviderKind> provider_of_word(std::string_view word);
// "OpenAI", "Anthropic", "Gemini", "Ollama": what log lines show and `AiProvider::name` returns.
std::string_view display_name(ProviderKind kind);

// Full Unicode lower-casing, nothing trimmed; anything but the four words fails with
// "Unknown provider: {}" holding `text` unchanged.
tl::expected<ProviderKind, std::string> parse_provider(std::string_view text);

// What `create_provider` needs besides the database.
struct AiConfig {
  ProviderKind kind = ProviderKind::OpenAi;
  std::optional<std::string> embedding_model;
  std::optional<std::string> chat_model;
  // Server address, used by the Ollama provider only; the application leaves it absent.
  std::optional<std::string> base_url;
};

// An AI backend. Immutable after construction: operations may run at once from several threads.
// The network operations block the calling worker until they end. A caller that abandons one (the
// retry loop at its per-attempt limit) requests a stop on `stop`: the request in flight is dropped
// within about a second and the operation fails with a text the caller ignores.
class AiProvider {
 public:
  virtual ~AiProvider() = default;

  // One vector per reply item (or per text, for the vendors that embed one text a request).
  AiResult<std::vector<Embedding>> embed(std::vector<std::string> texts, std::stop_token stop = {}) const {
    return do_embed(std::move(texts), stop);
  }
  // The first vector of `embed` of one text; "No embedding returned" when there is none.
  AiResult<Embedding> embed_single(const std::string& text, std::stop_token stop = {}) const {
    return do_embed_single(text, stop);
  }
  // The reply text; a valid reply without text gives the empty text.
  AiResult<std::string> generate(const std::string& prompt, std::stop_token stop = {}) const {
    return do_generate(prompt, stop);
  }
  // A constant display name.
  virtual std::string_view name() const = 0;
  // The vector length of the configured embedding model, as the program knows it (not measured).
  virtual std::size_t dimension() const = 0;
  // Succeeds at once unless the provider overrides it (Ollama asks its server).
  AiResult<void> health_check(std::stop_token stop = {}) const { return do_health_check(stop); }

 protected:
  AiProvider() = default;
  AiProvider(const AiProvider&) = delete;
  AiProvider& operator=(const AiProvider&) = delete;

  virtual AiResult<std::vector<Embedding>> do_embed(std::vector<std::string> texts, std::stop_token stop) const = 0;
  virtual AiResult<Embedding> do_embed_single(const std::string& text, std::stop_token stop) const;
  virtual AiResult<std::string> do_generate(const std::string& prompt, std::stop_token stop) const = 0;
  virtual AiResult<void> do_health_check(std::stop_token stop) const;
};

// The elements of a JSON array as 32-bit floats, in order (0 for an element that is no number);
// the empty vector for null or anything that is not an array.
Embedding embedding_from_numbers(const nlohmann::json* numbers);

// One element of an OpenAI or Voyage AI "data" array: its "embedding" numbers as 32-bit floats
// (0 for an element that is no number); the empty vector when there is no non-empty array.
Embedding parse_embedding_item(const nlohmann::json& item);

// Every item of the reply's "data" array through `parse_embedding_item`, in array order (the items'
// "index" is not read); "Invalid response format" when the reply is no object with a "data" array.
AiResult<std::vector<Embedding>> embeddings_from_data(const nlohmann::json& reply);

// A JSON number narrowed to the nearest 32-bit float, 0 for any other value.
float json_number_to_float(const nlohmann::json& value);

}  // namespace orvane::ai
