#pragma once
// One diagnostics run: every service the application depends on, tested one after another in a
// fixed order (the AI provider, its key and an embedding, the Voyage AI key or the local Ollama
// server, the vector store, then every site's authentication and companion plugin). A failing test
// becomes its check's status and message and never stops the run; only a failed read of the
// provider setting or of the site list rejects it. Nothing is written.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/app_error.hpp"
#include "replies/maintenance_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane::maintenance {

inline constexpr const char* kDiagnosticsLogTarget = "orvane_lib::commands::diagnostics";

// `app_data_dir` is the handle's answer (the vector store lives below it); `secret_service` names
// the credential-store service of the keys and passwords. Errors: "Database error: {}".
TextResult<DiagnosticsResult> run_diagnostics(const tl::expected<std::filesystem::path, std::string>& app_data_dir,
                                              DbConnection& db, std::string_view secret_service);

// The first character replaced by its full upper-case mapping (which may be longer), the rest unchanged.
std::string capitalize_first(std::string_view text);

// An error text for the log: the remote server's own words after a "({code} {reason}): " status
// part (the vendor and WordPress error templates) are left out, since a vendor may echo part of a
// key there; the user still sees the whole text in the check's message.
std::string without_response_body(std::string_view error);

}  // namespace orvane::maintenance
