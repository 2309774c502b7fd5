#include "replies/site_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const SiteInfo& site) {
  nlohmann::ordered_json j;
  j["id"] = site.id;
  j["name"] = site.name;
  j["base_url"] = site.base_url;
  j["username"] = site.username;
  j["last_crawl_at"] = json_optional(site.last_crawl_at);
  j["created_at"] = site.created_at;
  j["post_count"] = site.post_count;
  return j;
}

nlohmann::ordered_json to_json(const CrawlResult& result) {
  nlohmann::ordered_json j;
  j["site_id"] = result.site_id;
  j["posts_crawled"] = result.posts_crawled;
  j["pages_crawled"] = result.pages_crawled;
  j["total_content"] = result.total_content;
  j["builder_posts_enriched"] = result.builder_posts_enriched;
  j["plugin_installed"] = result.plugin_installed;
  return j;
}

nlohmann::ordered_json to_json(const ConnectionTestResult& result) {
  nlohmann::ordered_json j;
  j["success"] = result.success;
  j["user_name"] = json_optional(result.user_name);
  j["error"] = json_optional(result.error);
  return j;
}

nlohmann::ordered_json to_json(const PluginStatus& status) {
  nlohmann::ordered_json j;
  j["installed"] = status.installed;
  j["plugin_version"] = json_optional(status.plugin_version);
  j["supports_bricks"] = status.supports_bricks;
  j["supports_elementor"] = status.supports_elementor;
  j["supports_wpbakery"] = status.supports_wpbakery;
  j["supports_beaver"] = status.supports_beaver;
  j["bricks_detected"] = status.bricks_detected;
  j["elementor_detected"] = status.elementor_detected;
  j["wpbakery_detected"] = status.wpbakery_detected;
  j["beaver_detected"] = status.beaver_detected;
  j["checked_at"] = json_optional(status.checked_at);
  j["builder_post_count"] = status.builder_post_count;
  return j;
}

nlohmann::ordered_json to_json(const SiteProfileInfo& profile) {
  nlohmann::ordered_json j;
  j["site_id"] = profile.site_id;
  j["detected_type"] = profile.detected_type;
  j["niche"] = json_optional(profile.niche);
  j["audience"] = json_optional(profile.audience);
  j["tone"] = json_optional(profile.tone);
  j["themes"] = json_optional(profile.themes);
  j["ai_confidence"] = json_float(profile.ai_confidence);
  j["analyzed_at"] = profile.analyzed_at;
  return j;
}

nlohmann::ordered_json to_json(const PostSummary& post) {
  nlohmann::ordered_json j;
  j["id"] = post.id;
  j["title"] = post.title;
  j["permalink"] = post.permalink;
  j["post_type"] = post.post_type;
  j["word_count"] = post.word_count;
  j["internal_link_count"] = post.internal_link_count;
  j["external_link_count"] = post.external_link_count;
  return j;
}

}  // namespace orvane
