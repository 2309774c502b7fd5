/*
 * Gathers the held log entries, the AI settings and per-site figures into one report and posts it
 * as JSON in a single attempt. The sending function sets the order: collect the report, check the
 * address, post, check the status, then parse the answer. The first step that fails ends the call,
 * and the wording of its error tells which step it was. The functions keep no state between calls;
 * the database and the log buffer are passed in by the caller.
 */
#include "maintenance/log_upload.hpp"

#include <fmt/format.h>

#include "ai/ai_settings.hpp"
#include "base/http_client.hpp"
#include "base/strict_json.hpp"
#include "logging/logger.hpp"
#include "replies/json_values.hpp"
#include "updater/release_address.hpp"
#include "storage/db/processing_counts.hpp"
#include "storage/db/sites.hpp"

#ifndef ORVANE_LOG_UPLOAD_URL
#error "ORVANE_LOG_UPLOAD_URL must be defined by the build"
#endif

namespace orvane::maintenance {

std::string log_upload_url() { return updater::release_service_address(ORVANE_LOG_UPLOAD_URL); }

TextResult<DiagnosticReport> collect_diagnostic_report(DbConnection& db, const LogBuffer& logs,
                                                       const std::string& app_version) {
  DiagnosticReport report;
  // Copied before the database reads below, so whatever gets logged while they run is not part of
  // this report.
  report.logs = logs.all();
  report.app_version = app_version;
  report.os = fmt::format("{} {}", updater::os_name(), updater::arch_name());
  // A setting that cannot be read is sent as null. The settings and site names are free text,
  // escaped like every log line, so the report reads as its logs do.
  auto saved = ai::load_ai_settings(db);
  const auto escaped = [](std::optional<std::string> text) {
    return text ? std::optional<std::string>(log::escape_control_characters(*text)) : std::nullopt;
  };
  report.provider = escaped(std::move(saved.provider));
  report.chat_model = escaped(std::move(saved.chat_model));
  report.embedding_model = escaped(std::move(saved.embedding_model));
  auto sites = list_sites(db);
  if (!sites) return tl::unexpected(db_error_text(sites.error()));
  for (const auto& site : *sites) {
    SiteStats stats;
    stats.name = log::escape_control_characters(site.name);
    stats.last_crawl_at = site.last_crawl_at;
    // A failure here is dropped and the site is still listed under its name, whereas a failed site
    // list above ends the whole report.
    if (auto counts = get_processing_counts(db, site.id)) {
      stats.post_count = counts->total_posts;
      stats.posts_with_clean = counts->posts_with_clean;
      stats.total_chunks = counts->total_chunks;
      stats.embedded_chunks = counts->embedded_chunks;
    }
    report.sites.push_back(std::move(stats));
  }
  // Equals the number of sites listed, failed counters included: three sites of which one has
  // unreadable counters still give 3.
  report.site_count = report.sites.size();
  return report;
}

tl::expected<UploadResponse, std::string> read_upload_response(std::string_view body) {
  auto value = strict_json::parse_value(body);
  if (!value) return tl::unexpected(value.error());
  // The position of a name in this list is the index used below: 0 is "success", 1 "id", 2
  // "error". Reordering the names means changing those numbers too.
  strict_json::FieldSet fields(*value, {"success", "id", "error"}, "struct UploadResponse");
  UploadResponse response;
  if (fields.ok()) {
    const auto* success = fields.raw(0);
    if (!success) {
      fields.fail("missing field `success`");
    } else if (!success->is_boolean()) {
      fields.fail("invalid type for `success`, expected a boolean in struct UploadResponse");
    } else {
      response.success = success->get<bool>();
    }
  }
  response.id = fields.optional_text(1);
  response.error = fields.optional_text(2);
  // One test covers the key check, "success" and both optional texts, so a partly filled response
  // never gets out. An answer such as {"success":false,"error":"x"} passes: a refusal by the
  // endpoint is returned as a value, not as an error.
  if (!fields.ok()) return tl::unexpected(fields.error());
  return response;
}

TextResult<UploadResponse> send_diagnostic_logs(DbConnection& db, const LogBuffer& logs, const std::string& app_version) {
  auto report = collect_diagnostic_report(db, logs, app_version);
  if (!report) return tl::unexpected(report.error());

  const std::string url = log_upload_url();
  // Tested before the client is built, so with a rejected address the report never leaves the
  // machine.
  if (!updater::is_release_address(url))
    return tl::unexpected(fmt::format("Failed to send logs: the address {} is not an https address", url));
  const http::Client client{std::chrono::milliseconds(kLogUploadTimeout)};
  http::Request request;
  request.method = "POST";
  request.url = url;
  // The check above covers just the first address; this carries the https demand over to the
  // redirects that follow it.
  request.redirects_https_only = true;
  request.headers.emplace_back("Content-Type", "application/json");
  // Log messages and site names may hold broken UTF-8; it is replaced rather than refused.
  request.body = dump_json(to_json(*report));
  auto response = client.send(request);
  if (!response) return tl::unexpected("Failed to send logs: " + response.error().message);
  // Comes before parsing, so an error status is reported as such even when its body would parse as
  // a valid answer.
  if (!response->success()) return tl::unexpected("Server returned " + http::status_text(response->status));
  auto parsed = read_upload_response(response->body);
  if (!parsed) return tl::unexpected("Failed to parse response: " + parsed.error());
  return std::move(*parsed);
}

}  // namespace orvane::maintenance
