#include "ai/provider.hpp"

#include <cmath>
#include <limits>

#include "base/ascii.hpp"

namespace orvane::ai {

std::string_view provider_word(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::OpenAi: return "openai";
    case ProviderKind::Anthropic: return "anthropic";
    case ProviderKind::Gemini: return "gemini";
    case ProviderKind::Ollama: return "ollama";
  }
  return "openai";
}

std::optional<ProviderKind> provider_of_word(std::string_view word) {
  for (auto kind : {ProviderKind::OpenAi, ProviderKind::Anthropic, ProviderKind::Gemini, ProviderKind::Ollama})
    if (word == provider_word(kind)) return kind;
  return std::nullopt;
}

std::string_view display_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::OpenAi: return "OpenAI";
    case ProviderKind::Anthropic: return "Anthropic";
    case ProviderKind::Gemini: return "Gemini";
    case ProviderKind::Ollama: return "Ollama";
  }
  return "OpenAI";
}

tl::expected<ProviderKind, std::string> parse_provider(std::string_view text) {
  // ASCII lower-casing decides exactly as full Unicode lower-casing would here: the only
  // non-ASCII letters whose lower case is ASCII are KELVIN SIGN (k, in no word) and U+0130
  // (which lower-cases to "i" plus a combining dot), so no other text can match a word.
  if (auto kind = provider_of_word(ascii_lower(text))) return *kind;
  return tl::unexpected("Unknown provider: " + std::string(text));
}

AiResult<Embedding> AiProvider::do_embed_single(const std::string& text, std::stop_token stop) const {
  auto vectors = embed(std::vector<std::string>{text}, stop);
  if (!vectors) return tl::unexpected(std::move(vectors.error()));
  if (vectors->empty()) return tl::unexpected(std::string("No embedding returned"));
  return std::move(vectors->front());
}

AiResult<void> AiProvider::do_health_check(std::stop_token) const { return {}; }

float json_number_to_float(const nlohmann::json& value) {
  if (!value.is_number()) return 0.0f;
  const double d = value.get<double>();
  // Narrowing a finite double beyond the float range is undefined; such values become infinities.
  constexpr double max = std::numeric_limits<float>::max();
  if (d > max) return std::numeric_limits<float>::infinity();
  if (d < -max) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Embedding embedding_from_numbers(const nlohmann::json* numbers) {
  Embedding out;
  if (!numbers || !numbers->is_array()) return out;
  out.reserve(numbers->size());
  for (const auto& element : *numbers) out.push_back(json_number_to_float(element));
  return out;
}

Embedding parse_embedding_item(const nlohmann::json& item) {
  if (!item.is_object()) return {};
  auto it = item.find("embedding");
  return embedding_from_numbers(it == item.end() ? nullptr : &*it);
}

AiResult<std::vector<Embedding>> embeddings_from_data(const nlohmann::json& reply) {
  if (!reply.is_object()) return tl::unexpected(std::string("Invalid response format"));
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) return tl::unexpected(std::string("Invalid response format"));
  std::vector<Embedding> vectors;
  vectors.reserve(data->size());
  for (const auto& item : *data) vectors.push_back(parse_embedding_item(item));
  return vectors;
}

}  // namespace orvane::ai
