#include "replies/opportunity_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const AnalyzeResult& result) {
  nlohmann::ordered_json j;
  j["site_id"] = result.site_id;
  j["opportunities_found"] = result.opportunities_found;
  j["posts_analyzed"] = result.posts_analyzed;
  j["chunks_searched"] = result.chunks_searched;
  return j;
}

nlohmann::ordered_json to_json(const OpportunityView& view) {
  nlohmann::ordered_json j;
  j["id"] = view.id;
  j["source_post_id"] = view.source_post_id;
  j["source_title"] = view.source_title;
  j["source_url"] = view.source_url;
  j["source_builder_type"] = json_optional(view.source_builder_type);
  j["target_post_id"] = view.target_post_id;
  j["target_title"] = view.target_title;
  j["target_url"] = view.target_url;
  j["target_builder_type"] = json_optional(view.target_builder_type);
  j["keyword"] = view.keyword;
  j["context"] = json_optional(view.context);
  j["score"] = json_float(view.score);
  j["ai_reasoning"] = json_optional(view.ai_reasoning);
  j["status"] = view.status;
  j["created_at"] = view.created_at;
  return j;
}

nlohmann::ordered_json to_json(const OpportunityPage& page) {
  nlohmann::ordered_json j;
  j["items"] = json_list(page.items);
  j["total"] = page.total;
  j["page"] = page.page;
  j["per_page"] = page.per_page;
  j["total_pages"] = page.total_pages;
  return j;
}

nlohmann::ordered_json to_json(const SiteProfileSummary& summary) {
  nlohmann::ordered_json j;
  j["detected_type"] = summary.detected_type;
  j["niche"] = json_optional(summary.niche);
  j["audience"] = json_optional(summary.audience);
  j["tone"] = json_optional(summary.tone);
  j["themes"] = json_optional(summary.themes);
  return j;
}

nlohmann::ordered_json to_json(const SyncResult& result) {
  nlohmann::ordered_json j;
  j["site_id"] = result.site_id;
  j["posts_crawled"] = result.posts_crawled;
  j["posts_processed"] = result.posts_processed;
  j["chunks_embedded"] = result.chunks_embedded;
  j["opportunities_found"] = result.opportunities_found;
  j["site_profile"] = json_optional_record(result.site_profile);
  return j;
}

nlohmann::ordered_json to_json(const ApplyResult& result) {
  nlohmann::ordered_json j;
  j["opportunity_id"] = result.opportunity_id;
  j["success"] = result.success;
  j["message"] = result.message;
  j["applied_at"] = json_optional(result.applied_at);
  return j;
}

nlohmann::ordered_json to_json(const BatchApplyResult& result) {
  nlohmann::ordered_json j;
  j["total"] = result.total;
  j["succeeded"] = result.succeeded;
  j["failed"] = result.failed;
  j["results"] = json_list(result.results);
  return j;
}

nlohmann::ordered_json to_json(const OpportunityPreview& preview) {
  nlohmann::ordered_json j;
  j["opportunity_id"] = preview.opportunity_id;
  j["source_post_id"] = preview.source_post_id;
  j["source_post_title"] = preview.source_post_title;
  j["target_url"] = preview.target_url;
  j["keyword"] = preview.keyword;
  j["original_excerpt"] = preview.original_excerpt;
  j["modified_excerpt"] = preview.modified_excerpt;
  j["can_apply"] = preview.can_apply;
  j["error"] = json_optional(preview.error);
  return j;
}

}  // namespace orvane
