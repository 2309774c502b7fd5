#pragma once
// Reply records of the diagnostics, log, upload, update and what's-new commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "replies/json_values.hpp"
#include "logging/log_buffer.hpp"

namespace orvane {

struct DiagnosticCheck {
  std::string name;
  std::string status;  // "pass", "fail" or "skip"
  std::string message;
  std::uint64_t duration_ms = 0;
};

struct DiagnosticsResult {
  std::vector<DiagnosticCheck> checks;  // in the order run
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
};

struct LogPage {
  std::vector<LogEntry> entries;
  std::uint64_t total_count = 0;
};

struct UploadResponse {
  bool success = false;
  std::optional<std::string> id;
  std::optional<std::string> error;
};

// One site in the `sites` list of the diagnostic-log upload body.
struct SiteStats {
  std::string name;
  std::int32_t post_count = 0;
  std::int32_t posts_with_clean = 0;
  std::int32_t total_chunks = 0;
  std::int32_t embedded_chunks = 0;
  std::optional<std::string> last_crawl_at;
};

// The body of the diagnostic-log upload.
struct DiagnosticReport {
  std::string app_version;
  std::string os;  // "{os} {arch}", lower case
  std::optional<std::string> provider;
  std::optional<std::string> chat_model;
  std::optional<std::string> embedding_model;
  std::uint64_t site_count = 0;
  std::vector<SiteStats> sites;  // newest site first
  std::vector<LogEntry> logs;    // oldest first
};

struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> release_notes;
  std::optional<std::string> download_url;
  // Whether install_update can replace this installation; false for a system package, which
  // the package manager updates.
  bool can_install = true;
};

struct WhatsNewInfo {
  bool show_dialog = false;
  std::string version;
  std::optional<std::string> release_notes;
};

nlohmann::ordered_json to_json(const DiagnosticCheck& check);
nlohmann::ordered_json to_json(const DiagnosticsResult& result);
nlohmann::ordered_json to_json(const LogPage& page);
nlohmann::ordered_json to_json(const UploadResponse& response);
nlohmann::ordered_json to_json(const SiteStats& stats);
nlohmann::ordered_json to_json(const DiagnosticReport& report);
nlohmann::ordered_json to_json(const UpdateInfo& info);
nlohmann::ordered_json to_json(const WhatsNewInfo& info);

}  // namespace orvane
