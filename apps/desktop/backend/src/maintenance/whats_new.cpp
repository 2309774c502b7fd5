/*
 * Decides whether the user should be told about a new version and finds the text to show. The
 * stored setting is the state that links the calls: the check compares it with the running
 * version, and dismissing overwrites it. A due notice leaves the setting untouched, so it comes
 * back on each check until it is dismissed. Getting the text cannot fail the check, because every
 * path without usable notes ends in the built-in text.
 */
#include "maintenance/whats_new.hpp"

#include <fmt/format.h>

#include "base/strict_json.hpp"
#include "logging/logger.hpp"
#include "updater/release_transfer.hpp"
#include "storage/db/settings.hpp"

#ifndef ORVANE_CHANGELOG_URL
#error "ORVANE_CHANGELOG_URL must be defined by the build"
#endif

namespace orvane::maintenance {

namespace {

constexpr const char* kTarget = kUpdatesLogTarget;

// The manifest's notes when its version is `version`, byte for byte.
std::optional<std::string> notes_for(const nlohmann::json& manifest, const std::string& version) {
  if (!manifest.is_object()) return std::nullopt;
  auto v = manifest.find("version");
  auto notes = manifest.find("notes");
  // The types are tested first because get<std::string>() throws on a value of another type, such
  // as a version written as the number 2.
  if (v == manifest.end() || notes == manifest.end() || !v->is_string() || !notes->is_string()) return std::nullopt;
  // An exact match, so a manifest already at 1.3.0 gives nothing to an installation running 1.2.0,
  // and neither does "v1.2.0".
  if (v->get<std::string>() != version) return std::nullopt;
  return notes->get<std::string>();
}

}  // namespace

std::string changelog_url() { return ORVANE_CHANGELOG_URL; }

std::string whats_new_fallback(const std::string& version) {
  return fmt::format(
      "## What's New in v{}\n"
      "\n"
      "Thanks for updating Orvane! This version includes:\n"
      "\n"
      "- Performance improvements\n"
      "- Bug fixes and stability enhancements\n"
      "\n"
      "Check out the full changelog at {}",
      version, changelog_url());
}

std::string fetch_release_notes(const std::string& version, const std::optional<std::string>& manifest_url) {
  if (!manifest_url) {
    log::warn(kTarget, "Failed to fetch release notes: {}", "no release manifest address is configured");
    return whats_new_fallback(version);
  }
  // The manifest the updater reads, under the updater's size limit.
  auto response = updater::fetch_document(*manifest_url, kReleaseNotesTimeout, updater::kMaxManifestBytes);
  if (!response) {
    log::warn(kTarget, "Failed to fetch release notes: {}", response.error());
    return whats_new_fallback(version);
  }
  // Whatever the status: a body that carries the notes is used.
  auto manifest = strict_json::parse_value(response->body);
  if (!manifest) return whats_new_fallback(version);
  // Notes that are present but empty still count as found and are returned as they are, without
  // the built-in text.
  if (auto notes = notes_for(*manifest, version)) return std::move(*notes);
  return whats_new_fallback(version);
}

TextResult<WhatsNewInfo> check_whats_new(DbConnection& db, const std::string& version,
                                         const std::optional<std::string>& manifest_url) {
  // Two layers: the outer one is empty when the read failed, the inner one when the setting was
  // never written. Hence `*seen` and `**seen` below.
  auto seen = get_setting_value(db, kLastSeenVersionKey);
  if (!seen) return tl::unexpected(db_error_text(seen.error()));
  WhatsNewInfo info;
  info.version = version;
  if (!*seen) {
    // Without this an installation that never dismissed a notice would never show one.
    if (auto recorded = set_setting_value(db, kLastSeenVersionKey, version); !recorded)
      return tl::unexpected(db_error_text(recorded.error()));
    return info;
  }
  // Tests for difference, not for a newer version: going back from 1.3.0 to 1.2.0 makes the notice
  // due as well.
  if (**seen == version) return info;
  info.show_dialog = true;
  // The manifest is requested just on this path, so a check with nothing to show does no network
  // work.
  info.release_notes = fetch_release_notes(version, manifest_url);
  return info;
}

TextResult<void> dismiss_whats_new(DbConnection& db, const std::string& version) {
  if (auto stored = set_setting_value(db, kLastSeenVersionKey, version); !stored)
    return tl::unexpected(db_error_text(stored.error()));
  log::info(kTarget, "Marked version {} as seen", version);
  return {};
}

}  // namespace orvane::maintenance
