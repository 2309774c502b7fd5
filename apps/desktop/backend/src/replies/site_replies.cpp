#include "replies/site_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const SiteInfo& site) {
  return RecordWriter()
      .field("id", site.id)
      .field("name", site.name)
      .field("base_url", site.base_url)
      .field("username", site.username)
      .field("last_crawl_at", site.last_crawl_at)
      .field("created_at", site.created_at)
      .field("post_count", site.post_count)
      .done();
}

nlohmann::ordered_json to_json(const CrawlResult& result) {
  return RecordWriter()
      .field("site_id", result.site_id)
      .field("posts_crawled", result.posts_crawled)
      .field("pages_crawled", result.pages_crawled)
      .field("total_content", result.total_content)
      .field("builder_posts_enriched", result.builder_posts_enriched)
      .field("plugin_installed", result.plugin_installed)
      .field("approved_withdrawn", result.approved_withdrawn)
      .field("withdrawal_notice", result.withdrawal_notice)
      .field("approved_returned", result.approved_returned)
      .field("returned_notice", result.returned_notice)
      .field("unchecked_notice", result.unchecked_notice)
      .done();
}

nlohmann::ordered_json to_json(const ConnectionTestResult& result) {
  return RecordWriter()
      .field("success", result.success)
      .field("user_name", result.user_name)
      .field("error", result.error)
      .done();
}

nlohmann::ordered_json to_json(const PluginStatus& status) {
  return RecordWriter()
      .field("installed", status.installed)
      .field("plugin_version", status.plugin_version)
      .field("supports_bricks", status.supports_bricks)
      .field("supports_elementor", status.supports_elementor)
      .field("supports_wpbakery", status.supports_wpbakery)
      .field("supports_beaver", status.supports_beaver)
      .field("bricks_detected", status.bricks_detected)
      .field("elementor_detected", status.elementor_detected)
      .field("wpbakery_detected", status.wpbakery_detected)
      .field("beaver_detected", status.beaver_detected)
      .field("checked_at", status.checked_at)
      .field("builder_post_count", status.builder_post_count)
      .done();
}

nlohmann::ordered_json to_json(const SiteProfileInfo& profile) {
  return RecordWriter()
      .field("site_id", profile.site_id)
      .field("detected_type", profile.detected_type)
      .field("niche", profile.niche)
      .field("audience", profile.audience)
      .field("tone", profile.tone)
      .field("themes", profile.themes)
      .field("ai_confidence", profile.ai_confidence)
      .field("analyzed_at", profile.analyzed_at)
      .done();
}

nlohmann::ordered_json to_json(const PostSummary& post) {
  return RecordWriter()
      .field("id", post.id)
      .field("title", post.title)
      .field("permalink", post.permalink)
      .field("post_type", post.post_type)
      .field("word_count", post.word_count)
      .field("internal_link_count", post.internal_link_count)
      .field("external_link_count", post.external_link_count)
      .done();
}

}  // namespace orvane
