#pragma once
// The embedding and chat models a provider offers: asked of OpenAI, Gemini and the local Ollama
// server, fixed for Anthropic, with built-in fallbacks where a vendor cannot be asked.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ai/provider.hpp"
#include "ai/vendor_http.hpp"

namespace orvane::ai {

struct ModelLists {
  std::vector<std::string> embedding_models;
  std::vector<std::string> chat_models;
};

// The fallback lists of OpenAI and Gemini; empty lists for the other kinds.
ModelLists default_model_lists(ProviderKind kind);
// The same for the word naming the kind byte for byte; empty lists for any other word.
ModelLists default_model_lists(std::string_view provider_word);
// The fixed Anthropic (Voyage AI embeddings) lists.
ModelLists anthropic_model_lists();
// The names, in order, that contain "embed", "nomic" or "minilm" (case-sensitive).
std::vector<std::string> ollama_embedding_models(const std::vector<std::string>& names);

// Each asks its vendor once, bounded by `timeout` (a vendor that never answers would otherwise hold
// the command for good). The key is sent trimmed. An empty key, a refusal (status outside 2xx) or a
// list without a model of either kind gives the fallback lists. Errors: "Failed to fetch models:
// {}" (the client's text, or the key's refusal for a control character), "Failed to parse
// response: {}", "Invalid response format"; never with the key, bodies cut to a bounded excerpt.
tl::expected<ModelLists, std::string> list_openai_models(const std::string& api_key,
                                                         std::chrono::milliseconds timeout = kProviderTimeout);
tl::expected<ModelLists, std::string> list_gemini_models(const std::string& api_key,
                                                         std::chrono::milliseconds timeout = kProviderTimeout);
// Errors: "Failed to connect to Ollama: {}. Is Ollama running?", "Ollama not responding. Make sure
// it's running.", "Failed to parse response: {}", "Invalid response format".
tl::expected<ModelLists, std::string> list_ollama_models(std::chrono::milliseconds timeout = kProviderTimeout);

}  // namespace orvane::ai
