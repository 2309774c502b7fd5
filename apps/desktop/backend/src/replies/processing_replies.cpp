#include "replies/processing_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const ProcessResult& result) {
  nlohmann::ordered_json j;
  j["site_id"] = result.site_id;
  j["posts_processed"] = result.posts_processed;
  j["chunks_created"] = result.chunks_created;
  j["posts_skipped"] = result.posts_skipped;
  j["chunks_embedded"] = result.chunks_embedded;
  j["chunks_failed"] = result.chunks_failed;
  j["error"] = json_optional(result.error);
  return j;
}

nlohmann::ordered_json to_json(const ProcessingStatus& status) {
  nlohmann::ordered_json j;
  j["site_id"] = status.site_id;
  j["total_posts"] = status.total_posts;
  j["posts_with_markdown"] = status.posts_with_markdown;
  j["posts_with_clean"] = status.posts_with_clean;
  j["total_chunks"] = status.total_chunks;
  j["embedded_chunks"] = status.embedded_chunks;
  j["is_fully_processed"] = status.is_fully_processed;
  j["is_fully_embedded"] = status.is_fully_embedded;
  return j;
}

}  // namespace orvane
