#include "replies/processing_replies.hpp"

namespace orvane {

nlohmann::ordered_json to_json(const ProcessResult& result) {
  return RecordWriter()
      .field("site_id", result.site_id)
      .field("posts_processed", result.posts_processed)
      .field("chunks_created", result.chunks_created)
      .field("posts_skipped", result.posts_skipped)
      .field("chunks_embedded", result.chunks_embedded)
      .field("chunks_failed", result.chunks_failed)
      .field("error", result.error)
      .done();
}

nlohmann::ordered_json to_json(const ProcessingStatus& status) {
  return RecordWriter()
      .field("site_id", status.site_id)
      .field("total_posts", status.total_posts)
      .field("posts_with_markdown", status.posts_with_markdown)
      .field("posts_with_clean", status.posts_with_clean)
      .field("total_chunks", status.total_chunks)
      .field("embedded_chunks", status.embedded_chunks)
      .field("is_fully_processed", status.is_fully_processed)
      .field("is_fully_embedded", status.is_fully_embedded)
      .done();
}

}  // namespace orvane
