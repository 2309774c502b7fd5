#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vector/collection_name.hpp"
#include "vector/records.hpp"

namespace orvane::vector {
namespace {

using Json = ombreldb::Json;

TEST(CollectionName, ReplacesEveryHyphenAndKeepsTheRest) {
  EXPECT_EQ(collection_name("a-b-c"), "chunks_a_b_c");
  EXPECT_EQ(collection_name("abc"), "chunks_abc");
  EXPECT_EQ(collection_name("3f2b6c1e-9a4d-4c8e-b1a2-0d9e8f7a6b5c"), "chunks_3f2b6c1e_9a4d_4c8e_b1a2_0d9e8f7a6b5c");
}

TEST(SiteId, AcceptsOnlyLowerCaseVersion4Uuids) {
  struct Case {
    const char* id;
    bool accepted;
  };
  const Case cases[] = {
      {"3f2b6c1e-9a4d-4c8e-b1a2-0d9e8f7a6b5c", true},
      {"00000000-0000-4000-8000-000000000000", true},
      {"ffffffff-ffff-4fff-bfff-ffffffffffff", true},
      {"3F2B6C1E-9A4D-4C8E-B1A2-0D9E8F7A6B5C", false},  // upper case
      {"3f2b6c1e-9a4d-1c8e-b1a2-0d9e8f7a6b5c", false},  // version 1
      {"3f2b6c1e-9a4d-4c8e-c1a2-0d9e8f7a6b5c", false},  // not the RFC variant
      {"3f2b6c1e9a4d4c8eb1a20d9e8f7a6b5c", false},      // no hyphens
      {"3f2b6c1e-9a4d-4c8e-b1a2-0d9e8f7a6b5", false},   // one digit short
      {"3f2b6c1e-9a4d-4c8e-b1a2-0d9e8f7a6b5c0", false}, // one digit long
      {"3f2b6c1e-9a4d-4c8e-b1a2/0d9e8f7a6b5c", false},
      {"../../../../../../tmp/x-4c8e-b1a2-0d9e", false},
      {"..", false},
      {"", false},
      {"a-b-c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_site_id(c.id), c.accepted) << c.id;
    EXPECT_EQ(check_site_id(c.id).has_value(), c.accepted) << c.id;
  }
  // A NUL inside the text is refused too.
  EXPECT_FALSE(is_site_id(std::string("3f2b6c1e-9a4d-4c8e-b1a2-0d9e8f7a6b5\0", 36)));
}

TEST(SiteId, RefusalIsAValidationErrorNamingTheId) {
  auto refused = check_site_id("../etc");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Validation);
  EXPECT_EQ(refused.error().display().rfind("Validation error: Invalid site id \"../etc\"", 0), 0u)
      << refused.error().display();
}

TEST(VectorRecordPayload, HasExactlyTheEightMembersInKeyOrder) {
  auto record = new_vector_record("s-1", -7, 3, std::nullopt, "Body text", "Title", "https://x.test/p", {1.0f, 2.0f});
  EXPECT_EQ(record.id, "s-1_-7_3");
  const auto payload = record_payload(record);
  EXPECT_EQ(payload.dump(),
            R"({"chunk_index":3,"content":"Body text","heading":null,"id":"s-1_-7_3","post_id":-7,)"
            R"("post_title":"Title","post_url":"https://x.test/p","site_id":"s-1"})");

  record.heading = "Intro";
  EXPECT_EQ(record_payload(record)["heading"], "Intro");
}

TEST(VectorRecordPayload, APointCarriesItsIdVectorAndPayloadAndEmptiesTheRecord) {
  auto record = new_vector_record("s", 12, 2, "h", "c", "t", "u", {2.0f, 1.0f});
  const auto payload = record_payload(record);
  const auto point = record_to_point(7, record);
  EXPECT_EQ(point.id, 7u);
  EXPECT_EQ(point.vector, (std::vector<float>{2.0f, 1.0f}));
  ASSERT_TRUE(point.payload);
  EXPECT_EQ(*point.payload, payload);
  // Its texts live on in the payload only.
  EXPECT_EQ(record, VectorRecord{});
}

TEST(VectorRecordPayload, RoundTripsThroughThePayload) {
  auto record = new_vector_record("site", 42, 5, "Heading", "Content", "Title", "https://x.test/a", {0.5f});
  auto back = record_from_payload(record_payload(record));
  record.vector.clear();
  EXPECT_EQ(back, record);

  record.heading.reset();
  EXPECT_FALSE(record_from_payload(record_payload(record)).heading.has_value());
}

TEST(VectorRecordPayload, IntegerMembersReadAsZeroUnlessTheyAreFittingIntegers) {
  struct Case {
    Json post_id;
    std::int64_t expected;
  };
  const Case cases[] = {
      {Json(7), 7},
      {Json(-7), -7},
      {Json(7.5), 0},
      {Json("7"), 0},
      {Json(nullptr), 0},
      {Json(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
      {Json(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1), 0},
  };
  for (const auto& c : cases) {
    Json payload = {{"post_id", c.post_id}};
    EXPECT_EQ(payload_post_id(payload), c.expected) << c.post_id.dump();
    EXPECT_EQ(record_from_payload(payload).post_id, c.expected) << c.post_id.dump();
  }
  EXPECT_EQ(payload_post_id(Json::object()), 0);
  EXPECT_EQ(payload_post_id(Json::array({1, 2})), 0);
  EXPECT_EQ(payload_post_id(Json(5)), 0);
}

TEST(VectorRecordPayload, ChunkIndexKeepsItsLow32Bits) {
  Json payload = {{"chunk_index", (std::int64_t{1} << 32) + 5}};
  EXPECT_EQ(record_from_payload(payload).chunk_index, 5);
  payload["chunk_index"] = std::int64_t{0xFFFFFFFF};
  EXPECT_EQ(record_from_payload(payload).chunk_index, -1);
}

TEST(VectorRecordPayload, NonStringMembersReadAsEmptyText) {
  Json payload = {{"id", 1}, {"content", nullptr}, {"heading", 3}, {"post_title", Json::array()}};
  auto record = record_from_payload(payload);
  EXPECT_EQ(record.id, "");
  EXPECT_EQ(record.content, "");
  EXPECT_FALSE(record.heading);
  EXPECT_EQ(record.post_title, "");
  EXPECT_EQ(record.post_url, "");
  EXPECT_EQ(record_from_payload(Json("text")).content, "");
}

}  // namespace
}  // namespace orvane::vector
