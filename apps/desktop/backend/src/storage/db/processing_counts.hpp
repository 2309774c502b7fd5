#pragma once
// How far a site has got through processing: five counts taken under one hold of the connection,
// so they describe one moment. A password-protected post (it keeps no text) and one WordPress no longer
// publishes are no work for processing, so the post counts leave them out.
#include <cstdint>
#include <string_view>

#include "storage/db/connection.hpp"

namespace orvane {

struct ProcessingCounts {
  std::int32_t total_posts = 0;          // posts neither protected nor unpublished
  std::int32_t posts_with_markdown = 0;  // of those, content_markdown not NULL (an empty text counts)
  std::int32_t posts_with_clean = 0;     // of those, content_clean not NULL
  std::int32_t total_chunks = 0;
  std::int32_t embedded_chunks = 0;      // embedded_at not NULL

  bool operator==(const ProcessingCounts&) const = default;
};

// The counts of one site; a site without rows gives five zeros.
DbResult<ProcessingCounts> get_processing_counts(DbConnection& db, std::string_view site_id);

}  // namespace orvane
