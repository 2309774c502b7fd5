#pragma once
// The diagnostic-log upload: a report of the installation (version, platform, AI settings, every
// site's processing figures, every held log entry) posted once as JSON to the release service's
// upload endpoint, whose JSON answer is the reply. Nothing is stored or cleared, nothing is logged.
#include <chrono>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "logging/log_buffer.hpp"
#include "replies/maintenance_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane::maintenance {

inline constexpr std::chrono::seconds kLogUploadTimeout{30};

// LOG_UPLOAD_URL, a build setting (https, path "/logs/upload"), on the release service that a test
// build may move to loopback (`updater::release_service_address`).
std::string log_upload_url();

// The report, in the order the upload takes its parts: the log copy first, then the settings
// (a failed read is null) and the sites (a site whose counters fail counts 0). The AI settings and
// site names are escaped as log lines are (log::escape_control_characters). Error: a failed site
// list, "Database error: {}".
TextResult<DiagnosticReport> collect_diagnostic_report(DbConnection& db, const LogBuffer& logs,
                                                       const std::string& app_version);

// Reads the endpoint's answer: an object with a boolean "success" and optional "id" and "error"
// texts; other keys ignored; a repeated key, a missing "success" or a wrong type refused.
tl::expected<UploadResponse, std::string> read_upload_response(std::string_view body);

// Collects the report and posts it to `log_upload_url()`. Errors: "Database error: {}",
// "Failed to send logs: {}", "Server returned {}" (status and reason phrase),
// "Failed to parse response: {}".
TextResult<UploadResponse> send_diagnostic_logs(DbConnection& db, const LogBuffer& logs, const std::string& app_version);

}  // namespace orvane::maintenance
