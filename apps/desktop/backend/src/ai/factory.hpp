#pragma once
// Building the configured provider from the settings and the secret store, afresh for every use,
// and the embedding dimension the saved settings give without building one.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ai/provider.hpp"
#include "base/app_error.hpp"
#include "storage/db/connection.hpp"

namespace orvane::ai {

// Shared so that an attempt the retry loop abandons may finish on its own thread.
using ProviderHandle = std::shared_ptr<AiProvider>;

// Reads the kind's secrets ("openai", "anthropic" then "voyage", "gemini"; none for Ollama) and
// builds the provider; an empty model text counts as absent. Errors: the secret store's text, or
// "{Vendor} API key not configured. ..." for a missing key.
tl::expected<ProviderHandle, std::string> create_provider(AiConfig config, DbConnection& db, std::string_view secret_service);

// The provider of `kind` with `key` and the default models; Anthropic gets no Voyage AI key and
// Ollama ignores the key. Reads nothing; never fails.
ProviderHandle create_provider_with_key(ProviderKind kind, const std::string& key);

// The provider of the saved settings (`ai_provider`, absent: "openai"). Errors: Database for a
// failed read of `ai_provider`, Validation for a word that names no provider, AiProvider for a
// factory failure.
AppResult<ProviderHandle> require_ai_provider(DbConnection& db, std::string_view secret_service);

// The same, with null in place of every failure (logged at WARN, target "orvane_lib::ai").
ProviderHandle build_ai_provider(DbConnection& db, std::string_view secret_service);

// The vector length of the saved settings: "gemini" 768; "openai", "anthropic", "ollama" by
// `ai_embedding_model`; 1536 for anything else or a failed read. Words compare case-sensitively.
std::size_t embedding_dimension(DbConnection& db);

}  // namespace orvane::ai
