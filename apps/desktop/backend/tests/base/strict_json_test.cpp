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
      {R"({"a":1,"a":1})", "duplicate field `a`"},
      {R"([{"x":{"y":1,"z":2,"y":3}}])", "duplicate field `y`"},
      {R"({"a":1} {"b":2})", nullptr},
      {R"({"a":1} // note)", nullptr},
      {"", nullptr},
      {R"({"a":)", nullptr},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.text);
    ASSERT_FALSE(v) << c.text;
    if (c.error)
      EXPECT_EQ(v.error(), c.error) << c.text;
    else
      EXPECT_NE(v.error().find("parse error"), std::string::npos) << v.error();
  }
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
