#pragma once
// Secrets (AI provider API keys, WordPress application passwords) in the system credential store
// (the Secret Service, through libsecret), with the settings table recording where each one lives:
// after a successful store the row of the entry's name holds the marker "[keychain]".
//
// No function here logs a secret value or puts it into an error text. Nothing is cached: every
// read asks the credential store and, when it has nothing, the settings table. The connection
// lock is held only for each settings statement, never across a credential-store call.
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "storage/db/connection.hpp"

namespace orvane {

// The settings value that says "the secret is in the credential store".
inline constexpr std::string_view kKeychainMarker = "[keychain]";

// Entry names: "{provider}_api_key" (provider word as given) and "wp_password_{site id}".
std::string api_key_entry(std::string_view provider);
std::string wp_password_entry(std::string_view site_id);

// Whether a settings value is the marker (and so not a secret itself).
bool is_secret_marker(std::string_view value);
// Whether a settings key names a secret entry, whose row may hold a secret stored in the clear by
// an earlier version and must never be shown.
bool is_secret_entry_name(std::string_view key);

// The secret of the entry, or none. Order: the credential store; else the settings row (none when
// missing or empty; none with a warning for a marker without a stored secret; a plain value is
// returned and, on this first read, moved into the credential store with the row replaced by the
// marker; when the move fails the plain value is still returned). Error: "Database error: {}".
TextResult<std::optional<std::string>> get_secret(DbConnection& db, std::string_view service, std::string_view name);
// Writes the value to the credential store, reads it back, then records the marker. When the store
// cannot take it, or the value does not read back unchanged, the error names the entry and the
// store's reason, the store holds what it held before the call (an earlier secret is put back) and
// nothing is recorded.
TextResult<void> set_secret(DbConnection& db, std::string_view service, std::string_view name, std::string_view value);
// Removes the credential-store entry (a missing one is fine) and the settings row.
TextResult<void> delete_secret(DbConnection& db, std::string_view service, std::string_view name);

TextResult<std::optional<std::string>> get_api_key(DbConnection& db, std::string_view service, std::string_view provider);
// True when get_api_key yields a value; every error reads as false.
bool api_key_stored(DbConnection& db, std::string_view service, std::string_view provider);
TextResult<std::optional<std::string>> get_wp_password(DbConnection& db, std::string_view service, std::string_view site_id);

}  // namespace orvane
