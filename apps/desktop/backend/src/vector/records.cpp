/*
 * Builds chunk records, turns them into engine points, and rebuilds records from the payloads of
 * search hits. A record starts in new_vector_record; record_to_point copies its texts into a JSON
 * payload and moves its vector beside it; record_from_payload brings it back without the vector.
 * Writing and reading use the same key names, so a key changed on one side must change on the
 * other. Reading reports no error: a missing or mistyped member falls back to a default.
 */
#include "vector/records.hpp"

#include <limits>
#include <utility>

#include "storage/db/chunks.hpp"

namespace orvane::vector {

namespace {

std::int64_t integer_member(const ombreldb::Json& payload, const char* key) {
  if (!payload.is_object()) return 0;
  auto it = payload.find(key);
  if (it == payload.end()) return 0;
  // is_number_integer is also true for unsigned values, so this test comes first; otherwise
  // 9223372036854775808, one past the signed maximum, would be converted out of range instead of
  // reading as 0.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::string string_member(const ombreldb::Json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

VectorRecord new_vector_record(std::string_view site_id, std::int64_t post_id, std::int32_t chunk_index,
                               std::optional<std::string> heading, std::string content, std::string post_title,
                               std::string post_url, std::vector<float> vector) {
  VectorRecord record;
  record.id = chunk_id(site_id, post_id, chunk_index);
  record.site_id = std::string(site_id);
  record.post_id = post_id;
  record.chunk_index = chunk_index;
  record.heading = std::move(heading);
  record.content = std::move(content);
  record.post_title = std::move(post_title);
  record.post_url = std::move(post_url);
  record.vector = std::move(vector);
  return record;
}

ombreldb::Json record_payload(const VectorRecord& record) {
  // nlohmann::json keeps members sorted by key, which the payload log's serialised form relies on.
  ombreldb::Json payload = ombreldb::Json::object();
  payload["id"] = record.id;
  payload["site_id"] = record.site_id;
  payload["post_id"] = record.post_id;
  payload["chunk_index"] = record.chunk_index;
  // The key is written even without a heading, so the payload's set of keys stays the same.
  payload["heading"] = record.heading ? ombreldb::Json(*record.heading) : ombreldb::Json(nullptr);
  payload["content"] = record.content;
  payload["post_title"] = record.post_title;
  payload["post_url"] = record.post_url;
  return payload;
}

ombreldb::Point record_to_point(std::uint64_t id, VectorRecord& record) {
  ombreldb::Point point;
  point.id = id;
  point.payload = record_payload(record);
  point.vector = std::move(record.vector);
  record = VectorRecord{};  // its texts are in the payload now: a site's worth would stay twice
  return point;
}

std::int64_t payload_post_id(const ombreldb::Json& payload) { return integer_member(payload, "post_id"); }

VectorRecord record_from_payload(const ombreldb::Json& payload) {
  VectorRecord record;
  record.id = string_member(payload, "id");
  record.site_id = string_member(payload, "site_id");
  record.post_id = payload_post_id(payload);
  // The low 32 bits are taken as unsigned and then turned into a signed value: 4294967297 reads as
  // 1, and 4294967295 as -1.
  record.chunk_index = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer_member(payload, "chunk_index")) & 0xffffffffu));
  if (payload.is_object()) {
    auto heading = payload.find("heading");
    if (heading != payload.end() && heading->is_string()) record.heading = heading->get<std::string>();
  }
  record.content = string_member(payload, "content");
  record.post_title = string_member(payload, "post_title");
  record.post_url = string_member(payload, "post_url");
  return record;
}

}  // namespace orvane::vector
