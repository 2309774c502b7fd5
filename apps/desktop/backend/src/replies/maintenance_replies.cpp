/*
 * Converts the diagnostics, log, upload, update and what's-new records to JSON objects with a
 * fixed key order. Nested lists need no loop here: RecordWriter passes each element to the to_json
 * overload for its type, so a report pulls in its sites and log entries. Values are copied as they
 * stand, with no totals computed or checked.
 */
#include "replies/maintenance_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const DiagnosticCheck& check) {
  return RecordWriter()
      .field("name", check.name)
      .field("status", check.status)
      .field("message", check.message)
      .field("duration_ms", check.duration_ms)
      .done();
}

// Each check goes through the DiagnosticCheck overload; the three counts come from the record, not
// from the list.
nlohmann::ordered_json to_json(const DiagnosticsResult& result) {
  return RecordWriter()
      .field("checks", result.checks)
      .field("passed", result.passed)
      .field("failed", result.failed)
      .field("skipped", result.skipped)
      .done();
}

// total_count is written separately from the entries, so it need not equal the length of the
// array.
nlohmann::ordered_json to_json(const LogPage& page) {
  return RecordWriter()
      .field("entries", page.entries)
      .field("total_count", page.total_count)
      .done();
}

nlohmann::ordered_json to_json(const UploadResponse& response) {
  return RecordWriter()
      .field("success", response.success)
      .field("id", response.id)
      .field("error", response.error)
      .done();
}

// last_crawl_at is null when unset, while the counts are always numbers, 0 by default.
nlohmann::ordered_json to_json(const SiteStats& stats) {
  return RecordWriter()
      .field("name", stats.name)
      .field("post_count", stats.post_count)
      .field("posts_with_clean", stats.posts_with_clean)
      .field("total_chunks", stats.total_chunks)
      .field("embedded_chunks", stats.embedded_chunks)
      .field("last_crawl_at", stats.last_crawl_at)
      .done();
}

// Sites and logs keep their vector order, and an empty one is written as [] rather than null. The
// three optional settings keep their keys as null when absent.
nlohmann::ordered_json to_json(const DiagnosticReport& report) {
  return RecordWriter()
      .field("app_version", report.app_version)
      .field("os", report.os)
      .field("provider", report.provider)
      .field("chat_model", report.chat_model)
      .field("embedding_model", report.embedding_model)
      .field("site_count", report.site_count)
      .field("sites", report.sites)
      .field("logs", report.logs)
      .done();
}

// With no latest version set, the version, notes and address keys are still present as null, so a
// reader can test values without testing for keys.
nlohmann::ordered_json to_json(const UpdateInfo& info) {
  return RecordWriter()
      .field("available", info.available)
      .field("current_version", info.current_version)
      .field("latest_version", info.latest_version)
      .field("release_notes", info.release_notes)
      .field("download_url", info.download_url)
      .field("can_install", info.can_install)
      .done();
}

nlohmann::ordered_json to_json(const WhatsNewInfo& info) {
  return RecordWriter()
      .field("show_dialog", info.show_dialog)
      .field("version", info.version)
      .field("release_notes", info.release_notes)
      .done();
}

}  // namespace orvane
