#pragma once
// The embedding and chat models a provider offers: asked of OpenAI, Gemini and the local Ollama
// server, fixed for Anthropic, with built-in fallbacks where a vendor cannot be asked.
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace orvane::ai {

struct ModelLists {
  std::vector<std::string> embedding_models;
  std::vector<std::string> chat_models;
};

// The fallback lists of "openai" and "gemini"; empty lists for any other word.
ModelLists default_model_lists(std::string_view provider_word);
// The fixed Anthropic (Voyage AI embeddings) lists.
ModelLists anthropic_model_lists();
// The names, in order, that contain "embed", "nomic" or "minilm" (case-sensitive).
std::vector<std::string> ollama_embedding_models(const std::vector<std::string>& names);

// Each asks its vendor once, without a time limit. An empty key, a refusal (status outside 2xx)
// or a list without a model of either kind gives the fallback lists. Errors: "Failed to fetch
// models: {}", "Failed to parse response: {}", "Invalid response format" (never with the key).
tl::expected<ModelLists, std::string> list_openai_models(const std::string& api_key);
tl::expected<ModelLists, std::string> list_gemini_models(const std::string& api_key);
// Errors: "Failed to connect to Ollama: {}. Is Ollama running?", "Ollama not responding. Make sure
// it's running.", "Failed to parse response: {}", "Invalid response format".
tl::expected<ModelLists, std::string> list_ollama_models();

}  // namespace orvane::ai
