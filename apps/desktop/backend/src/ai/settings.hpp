#pragma once
// The user's AI settings: provider and models, API keys, the models a provider offers.
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "replies/ai_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane::ai {

// The stored provider ("openai" when none) and models, and whether the provider's key is stored (Ollama needs
// none). Error: "Database error: {}".
TextResult<AiSettings> read_ai_settings(DbConnection& db, std::string_view secret_service);

// Stores the provider and the models given (`save_ai_settings`'s rule). Result: the warning when the embedding
// dimension changed while some site has embedded chunks, else none. Error: "Database error: {}".
TextResult<std::optional<std::string>> update_ai_settings(DbConnection& db, const std::string& provider,
                                                        const std::optional<std::string>& embedding_model,
                                                        const std::optional<std::string>& chat_model);

// Stores the checked key of a known key word ("Unknown provider: {}" for any other).
TextResult<void> save_api_key(DbConnection& db, std::string_view secret_service, const std::string& provider,
                              const std::string& api_key);

// Tries the key on the provider: one chat reply for Anthropic, one embedding for the others.
ApiKeyTestResult test_api_key(const std::string& provider, const std::string& api_key);

// The provider's model lists with its stored key ("Unknown provider: {}" for a word it has none for).
TextResult<AvailableModels> fetch_models(DbConnection& db, std::string_view secret_service, const std::string& provider);

}  // namespace orvane::ai
