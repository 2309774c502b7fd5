#include "base/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::strict_json {
namespace {

using nlohmann::json;

const RecordSpec kPair{"struct Pair", {{"a", FieldKind::Text, true}, {"b", FieldKind::OptionalNumber, false}}, 1};

TEST(StrictRecord, DuplicatePolicy) {
  struct Case {
    const char* text;
    const char* record_fields_error;  // nullptr: read
    const char* anywhere_error;
  };
  const Case cases[] = {
      {R"({"a":"x","z":1,"z":2})", nullptr, "duplicate field `z`"},
      {R"({"a":"x","z":{"q":1,"q":[{"r":1,"r":2}]}})", nullptr, "duplicate field `q`"},
      {R"({"a":"x","z":[{"r":1},{"r":2}],"y":{"r":3}})", nullptr, nullptr},
      {R"({"a":"x","b":1,"b":2})", "duplicate field `b`", "duplicate field `b`"},
  };
  for (const auto& c : cases) {
    for (auto [policy, expected] : {std::pair{DuplicateKeys::RefusedRecordFields, c.record_fields_error},
                                    std::pair{DuplicateKeys::RefusedAnywhere, c.anywhere_error}}) {
      auto r = read_record(c.text, kPair, policy);
      if (expected == nullptr) {
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(std::get<std::string>((*r)[0]), "x");
      } else {
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), expected) << c.text;
      }
    }
  }
}

TEST(StrictRecord, FirstFaultInTextOrderWins) {
  // The value's type fault comes before the repeat and before the broken end.
  auto r = read_record(R"({"b":"no","b":1)", kPair, DuplicateKeys::RefusedAnywhere);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid type: string \"no\", expected f64");
}

TEST(StrictTree, MatchesTheOrdinaryParseKindForKind) {
  const char* text =
      R"( {"u":18446744073709551615,"i":-9223372036854775808,"f":1e2,"s":"\u00e9","n":null,"t":true,)"
      R"("a":[[],{},[1,[2]],{"k":{"k":"v"}}],"k":"outer"} )";
  auto v = parse_value(text);
  ASSERT_TRUE(v) << v.error();
  const json expected = json::parse(text);
  EXPECT_EQ(*v, expected);
  EXPECT_TRUE(v->at("u").is_number_unsigned());
  EXPECT_TRUE(v->at("i").is_number_integer() && !v->at("i").is_number_unsigned());
  EXPECT_TRUE(v->at("f").is_number_float());
  EXPECT_EQ(v->dump(), expected.dump());
}

TEST(StrictTree, Refusals) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: any parse error text
  };
  const Case cases[] = {
      {R"({"a":1} {"b":2})", nullptr},
      {R"({"a":1} // note)", nullptr},
      {"", nullptr},
      {R"({"a":)", nullptr},
  };
  for (const auto& c : cases) {
    for (auto policy : {DuplicateKeys::RefusedAnywhere, DuplicateKeys::RefusedRecordFields}) {
      auto v = parse_value(c.text, policy);
      ASSERT_FALSE(v) << c.text;
      if (c.error)
        EXPECT_EQ(v.error(), c.error) << c.text;
      else
        EXPECT_NE(v.error().find("parse error"), std::string::npos) << v.error();
    }
  }
  for (const auto& [text, error] : {std::pair{R"({"a":1,"a":1})", "duplicate field `a`"},
                                    std::pair{R"([{"x":{"y":1,"z":2,"y":3}}])", "duplicate field `y`"}}) {
    auto v = parse_value(text, DuplicateKeys::RefusedAnywhere);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(), error);
  }
}

// A reply may carry fields of plugins that repeat a key somewhere: only a member the record reads
// may not be repeated; whatever a skipped member holds is skipped with it.
TEST(StrictTree, RepeatedKeysAreRefusedOnlyWhereTheRecordReads) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: the record reads
  };
  const Case cases[] = {
      {R"({"id":1,"meta":{"k":1,"k":2},"title":{"rendered":"t"}})", nullptr},
      {R"({"id":1,"_links":[{"href":"a","href":"b"}],"title":{"rendered":"t","x":1,"x":2}})", nullptr},
      {R"({"id":1,"skip":1,"skip":2,"title":{"rendered":"t"}})", nullptr},
      {R"({"id":1,"id":2,"title":{"rendered":"t"}})", "duplicate field `id`"},
      {R"({"id":1,"title":{"rendered":"t","rendered":"u"}})", "duplicate field `rendered`"},
      {R"({"id":1,"title":{"rendered":"t"},"title":{"rendered":"u"}})", "duplicate field `title`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_value(c.text);
    ASSERT_TRUE(v) << v.error();
    FieldSet post(*v, {"id", "title"}, "struct Post");
    post.required_i64(0);
    std::string title;
    if (post.ok() && post.raw(1)) {
      FieldSet t(*post.raw(1), {"rendered"}, "struct Title");
      title = t.required_text(0);
      if (!t.ok()) post.fail(t.error());
    }
    if (c.error) {
      EXPECT_EQ(post.error(), c.error);
    } else {
      EXPECT_TRUE(post.ok()) << post.error();
      EXPECT_EQ(title, "t");
    }
  }
}

// A hostile reply must not put megabytes into an error text that ends in a log line or job row.
TEST(StrictTree, ErrorTextsQuoteRemoteTextAsBoundedExcerpts) {
  const std::string big(5 * 1024 * 1024, 'k');
  auto broken = parse_value("[\"" + big + "\n\"]");
  ASSERT_FALSE(broken);
  EXPECT_LT(broken.error().size(), 2200u);
  EXPECT_NE(broken.error().find("bytes in all)"), std::string::npos);
  auto repeated = parse_value("{\"" + big + "\":1,\"" + big + "\":2}", DuplicateKeys::RefusedAnywhere);
  ASSERT_FALSE(repeated);
  EXPECT_LT(repeated.error().size(), 2200u);
  auto mistyped = read_record("{\"a\":\"x\",\"b\":\"" + big + "\"}", kPair, DuplicateKeys::RefusedRecordFields);
  ASSERT_FALSE(mistyped);
  EXPECT_LT(mistyped.error().size(), 2200u);
  EXPECT_EQ(mistyped.error().rfind("invalid type: string \"kkk", 0), 0u);
  EXPECT_NE(mistyped.error().find("... (5242880 bytes in all), expected f64"), std::string::npos);
}

TEST(StrictTree, DeepNestingIsNoCrash) {
  const std::size_t depth = 100000;
  std::string text(depth, '[');
  text.append(depth, ']');
  EXPECT_TRUE(parse_value(text));
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"k":)";
  objects += "1";
  objects.append(depth, '}');
  EXPECT_TRUE(parse_value(objects));
  EXPECT_TRUE(read_record(R"({"a":"x","z":)" + objects + "}", kPair, DuplicateKeys::RefusedAnywhere));
}

TEST(FieldSetReads, IntegerWidths) {
  struct Case {
    const char* number;
    bool fits_i64;
    bool fits_i32;
  };
  const Case cases[] = {
      {"-9223372036854775808", true, false}, {"9223372036854775807", true, false},
      {"9223372036854775808", false, false}, {"-2147483648", true, true},
      {"2147483647", true, true},            {"2147483648", true, false},
      {"3.0", false, false},                 {"1e2", false, false},
  };
  for (const auto& c : cases) {
    auto v = parse_value(std::string("[") + c.number + "," + c.number + "]");
    ASSERT_TRUE(v) << c.number;
    FieldSet wide(*v, {"n", "m"}, "struct N");
    wide.default_i64(0);
    EXPECT_EQ(wide.ok(), c.fits_i64) << c.number;
    FieldSet narrow(*v, {"n", "m"}, "struct N");
    narrow.default_i32(1);
    EXPECT_EQ(narrow.ok(), c.fits_i32) << c.number;
  }
}

}  // namespace
}  // namespace orvane::strict_json
