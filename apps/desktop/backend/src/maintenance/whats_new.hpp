#pragma once
// The what's-new notice: due when the running version differs from the one recorded as seen in
// the setting `last_seen_version`, with the release notes of the running version from the release
// manifest (or a built-in text when the manifest has none for it).
#include <chrono>
#include <optional>
#include <string>

#include "base/app_error.hpp"
#include "replies/maintenance_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane::maintenance {

inline constexpr const char* kUpdatesLogTarget = "orvane_lib::commands::updates";
inline constexpr const char* kLastSeenVersionKey = "last_seen_version";
// The manifest request has no limit of its own in the design; past this the built-in text is shown.
inline constexpr std::chrono::seconds kReleaseNotesTimeout{30};

// CHANGELOG_URL, a build setting.
std::string changelog_url();

// The built-in notice text for `version`: eight lines joined by "\n", no final line feed.
std::string whats_new_fallback(const std::string& version);

// The notes of `version` from the manifest at `manifest_url` (none: not configured); the fallback
// on every failure (an unreachable manifest also logs "Failed to fetch release notes: {}" at warn).
std::string fetch_release_notes(const std::string& version, const std::optional<std::string>& manifest_url);

// Due when the setting holds a text other than `version` (byte for byte). When the setting has
// never been written, `version` is recorded as seen and the notice is not due, so that the first
// run after the next update shows its notes. Errors: "Database error: {}".
TextResult<WhatsNewInfo> check_whats_new(DbConnection& db, const std::string& version,
                                         const std::optional<std::string>& manifest_url);

// Records `version` as seen and logs "Marked version {} as seen". Errors: "Database error: {}".
TextResult<void> dismiss_whats_new(DbConnection& db, const std::string& version);

}  // namespace orvane::maintenance
