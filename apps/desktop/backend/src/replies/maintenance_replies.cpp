#include "replies/maintenance_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const DiagnosticCheck& check) {
  nlohmann::ordered_json j;
  j["name"] = check.name;
  j["status"] = check.status;
  j["message"] = check.message;
  j["duration_ms"] = check.duration_ms;
  return j;
}

nlohmann::ordered_json to_json(const DiagnosticsResult& result) {
  nlohmann::ordered_json j;
  j["checks"] = json_list(result.checks);
  j["passed"] = result.passed;
  j["failed"] = result.failed;
  j["skipped"] = result.skipped;
  return j;
}

nlohmann::ordered_json to_json(const LogPage& page) {
  nlohmann::ordered_json j;
  j["entries"] = json_list(page.entries);
  j["total_count"] = page.total_count;
  return j;
}

nlohmann::ordered_json to_json(const UploadResponse& response) {
  nlohmann::ordered_json j;
  j["success"] = response.success;
  j["id"] = json_optional(response.id);
  j["error"] = json_optional(response.error);
  return j;
}

nlohmann::ordered_json to_json(const SiteStats& stats) {
  nlohmann::ordered_json j;
  j["name"] = stats.name;
  j["post_count"] = stats.post_count;
  j["posts_with_clean"] = stats.posts_with_clean;
  j["total_chunks"] = stats.total_chunks;
  j["embedded_chunks"] = stats.embedded_chunks;
  j["last_crawl_at"] = json_optional(stats.last_crawl_at);
  return j;
}

nlohmann::ordered_json to_json(const DiagnosticReport& report) {
  nlohmann::ordered_json j;
  j["app_version"] = report.app_version;
  j["os"] = report.os;
  j["provider"] = json_optional(report.provider);
  j["chat_model"] = json_optional(report.chat_model);
  j["embedding_model"] = json_optional(report.embedding_model);
  j["site_count"] = report.site_count;
  j["sites"] = json_list(report.sites);
  j["logs"] = json_list(report.logs);
  return j;
}

nlohmann::ordered_json to_json(const UpdateInfo& info) {
  nlohmann::ordered_json j;
  j["available"] = info.available;
  j["current_version"] = info.current_version;
  j["latest_version"] = json_optional(info.latest_version);
  j["release_notes"] = json_optional(info.release_notes);
  j["download_url"] = json_optional(info.download_url);
  return j;
}

nlohmann::ordered_json to_json(const WhatsNewInfo& info) {
  nlohmann::ordered_json j;
  j["show_dialog"] = info.show_dialog;
  j["version"] = info.version;
  j["release_notes"] = json_optional(info.release_notes);
  return j;
}

}  // namespace orvane
