#pragma once
// The records the vector store exchanges with content processing and the analysis, and their engine form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombreldb/point.hpp"

namespace orvane::vector {

// One chunk vector with its metadata.
struct VectorRecord {
  std::string id;  // "{site_id}_{post_id}_{chunk_index}"
  std::string site_id;
  std::int64_t post_id = 0;
  std::int32_t chunk_index = 0;
  std::optional<std::string> heading;
  std::string content;
  std::string post_title;
  std::string post_url;
  std::vector<float> vector;

  bool operator==(const VectorRecord&) const = default;
};

// One hit of a similarity search. `record.vector` is always empty.
struct VectorSearchResult {
  VectorRecord record;
  float distance = 0.0f;    // 1 − the engine's score
  float similarity = 0.0f;  // 1 − distance, in single precision
};

VectorRecord new_vector_record(std::string_view site_id, std::int64_t post_id, std::int32_t chunk_index,
                               std::optional<std::string> heading, std::string content, std::string post_title,
                               std::string post_url, std::vector<float> vector);

// The chunk's payload: an object of exactly "id", "site_id", "post_id", "chunk_index", "heading" (null when
// absent), "content", "post_title", "post_url".
ombreldb::Json record_payload(const VectorRecord& record);

// One record as the engine point with id `id`; the record is left empty.
ombreldb::Point record_to_point(std::uint64_t id, VectorRecord& record);

// Reads a hit's payload back. Non-strings read as empty text; "post_id" and "chunk_index" read as 0 unless
// they are integers within the signed 64-bit range ("chunk_index" then keeps its low 32 bits); "heading" is
// present only when it is a string. The vector stays empty.
VectorRecord record_from_payload(const ombreldb::Json& payload);

// A payload's "post_id" by the rule above (0 for anything but a fitting integer, or a non-object payload).
std::int64_t payload_post_id(const ombreldb::Json& payload);

}  // namespace orvane::vector
