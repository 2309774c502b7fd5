/*
 * Pins down how a CollectionConfig is turned into JSON text and read back: the exact output bytes,
 * the round trip, the input forms the reader takes, and the full wording and position of its
 * refusals. config_to_json returns plain text, while config_from_json returns either a config or
 * an EngineError, so the tests check the result before they dereference it. The tables pair a text
 * with the config or message it must give, and no state passes from one case to the next.
 */
#include "ombreldb/config.hpp"

#include <gtest/gtest.h>

namespace ombreldb {
namespace {

TEST(CollectionConfig, WritesTheExactEightLineText) {
  // Full and false are also what the reader assumes when those two keys are absent, yet the writer
  // still spells them out.
  CollectionConfig c{"chunks_a_b", 1536, DistanceMetric::Cosine, 12, StorageMode::Full, false};
  EXPECT_EQ(config_to_json(c),
            "{\n"
            "  \"name\": \"chunks_a_b\",\n"
            "  \"dimension\": 1536,\n"
            "  \"metric\": \"Cosine\",\n"
            "  \"point_count\": 12,\n"
            "  \"storage_mode\": \"full\",\n"
            "  \"metadata_only\": false\n"
            "}");
  CollectionConfig q{"q\"\\\n\x01é", 4, DistanceMetric::Jaccard, 0, StorageMode::Binary, true};
  EXPECT_EQ(config_to_json(q),
            "{\n  \"name\": \"q\\\"\\\\\\n\\u0001é\",\n  \"dimension\": 4,\n  \"metric\": \"Jaccard\",\n"
            "  \"point_count\": 0,\n  \"storage_mode\": \"binary\",\n  \"metadata_only\": true\n}");
}

TEST(CollectionConfig, RoundTripsEveryMetricAndMode) {
  // The casts rely on the enumerators being numbered 0 to 4 and 0 to 2; a new metric or mode is
  // covered only if these bounds grow with it.
  for (int m = 0; m < 5; ++m) {
    for (int s = 0; s < 3; ++s) {
      CollectionConfig c{"n", 7, static_cast<DistanceMetric>(m), 3, static_cast<StorageMode>(s), m % 2 == 0};
      auto text = config_to_json(c);
      EXPECT_EQ(text.back(), '}');
      auto back = config_from_json(text);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(*back, c);
    }
  }
}

TEST(CollectionConfig, AcceptedForms) {
  struct Case {
    const char* text;
    CollectionConfig expected;
  };
  const Case cases[] = {
      {R"({"name":"a","dimension":4,"metric":"Euclidean","point_count":2})",
       {"a", 4, DistanceMetric::Euclidean, 2, StorageMode::Full, false}},
      {R"( {"point_count":0,"extra":{"nested":[1,{"x":null}]},"metric":{"Hamming":null},"dimension":-0,
           "name":"b","storage_mode":{"sq8":null},"metadata_only":true} )",
       {"b", 0, DistanceMetric::Hamming, 0, StorageMode::Sq8, true}},
      {R"(["c",8,"DotProduct",1])", {"c", 8, DistanceMetric::DotProduct, 1, StorageMode::Full, false}},
      {R"(["c",8,"DotProduct",1,"binary",true])", {"c", 8, DistanceMetric::DotProduct, 1, StorageMode::Binary, true}},
      {R"({"name":"\u00e9\ud83d\ude00","dimension":18446744073709551615,"metric":"Cosine","point_count":0})",
       {"é😀", 18446744073709551615ull, DistanceMetric::Cosine, 0, StorageMode::Full, false}},
  };
  for (const auto& c : cases) {
    auto r = config_from_json(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(CollectionConfig, RefusalsNameTheFaultAndItsPosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Columns count from 1 and name the last character read when the fault shows. For the metric
  // cosine, 12 characters of name, 14 of dimension, 9 of key and 8 of value put the closing quote
  // at column 43. Empty input has read nothing, hence column 0. The integer ending in 616 is 2^64,
  // one more than the largest dimension accepted above.
  const Case cases[] = {
      {"{\n  \"name\": \"a\",\n  \"point_count\": 1\n}",
       "[OMBREL-012] Serialization error: missing field `dimension` at line 4 column 1"},
      {R"({"name":"a","dimension":4,"metric":"cosine","point_count":1})",
       "[OMBREL-012] Serialization error: unknown variant `cosine`, expected one of `Cosine`, `Euclidean`, "
       "`DotProduct`, `Hamming`, `Jaccard` at line 1 column 43"},
      {R"({"name":"a","dimension":1536.0,"metric":"Cosine","point_count":1})",
       "[OMBREL-012] Serialization error: invalid type: floating point `1536.0`, expected u64 at line 1 column 30"},
      {R"({"name":"a","name":"b"})", "[OMBREL-012] Serialization error: duplicate field `name` at line 1 column 18"},
      {R"(["a",4,"Cosine"])",
       "[OMBREL-012] Serialization error: invalid length 3, expected struct CollectionConfig with 6 elements at line "
       "1 column 16"},
      {R"(["a",4,"Cosine",1,"full",false,7])", "[OMBREL-012] Serialization error: trailing characters at line 1 column 31"},
      {R"("x")", "[OMBREL-012] Serialization error: invalid type: string \"x\", expected struct CollectionConfig at line 1 column 3"},
      {R"({"name":"a","dimension":4,"metric":"Cosine","point_count":1} x)",
       "[OMBREL-012] Serialization error: trailing characters at line 1 column 62"},
      {R"({"name":"a","dimension":4,"metric":"Cosine","point_count":1,"storage_mode":"SQ8"})",
       "[OMBREL-012] Serialization error: unknown variant `SQ8`, expected one of `full`, `sq8`, `binary` at line 1 "
       "column 80"},
      {"", "[OMBREL-012] Serialization error: EOF while parsing a value at line 1 column 0"},
      {R"({"name":"a","dimension":-3})", "[OMBREL-012] Serialization error: invalid value: integer `-3`, expected u64 at line 1 column 26"},
      {R"({"name":"a","dimension":18446744073709551616})",
       "[OMBREL-012] Serialization error: invalid value: integer `18446744073709551616`, expected u64 at line 1 column 44"},
      {R"({"name":1})", "[OMBREL-012] Serialization error: invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"a","metadata_only":"yes"})",
       "[OMBREL-012] Serialization error: invalid type: string \"yes\", expected a boolean at line 1 column 33"},
      {R"({"name":"a")", "[OMBREL-012] Serialization error: EOF while parsing an object at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = config_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Serialization);
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(CollectionConfig, DeepNestingUnderAnUnknownKeyIsRefusedNotOverflowed) {
  // The brackets balance, so depth is the only ground for refusal. The key x belongs to no field,
  // which shows that the limit also holds for values that are merely skipped.
  std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = config_from_json(deep);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace ombreldb
