#include "base/json_value_description.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/json_float_text.hpp"

namespace orvane {
namespace {

using nlohmann::json;

TEST(JsonValueDescription, NamesEveryKindAsTheArgumentErrorsDo) {
  const std::pair<json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {json(-5), "integer `-5`"},
      {json(18446744073709551615u), "integer `18446744073709551615`"},
      {json::array(), "sequence"},
      {json::object(), "map"},
      {json("3"), "string \"3\""},
      {json("a\"b\n"), "string \"a\\\"b\\n\""},
      // Floats in the replies' shortest round-trip form, whole numbers with ".0".
      {json(1.5), "floating point `1.5`"},
      {json(2.0), "floating point `2.0`"},
      {json(0.1 + 0.2), "floating point `0.30000000000000004`"},
      {json(1e300), "floating point `1e+300`"},
      {json(1e-5), "floating point `1e-05`"},
      {json(0.39905357921110157), "floating point `0.3990535792111016`"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(describe_json_value(value), text) << value.dump();
    EXPECT_EQ(describe_json_value(nlohmann::ordered_json(value)), text) << value.dump();
  }
  EXPECT_EQ(invalid_type_text(json(1.0), "a string"), "invalid type: floating point `1.0`, expected a string");
}

TEST(JsonValueDescription, ALongStringIsEchoedAsAnExcerptWithItsLength) {
  const std::string key(10 * 1024 * 1024, 'k');
  const auto text = describe_json_string(key);
  EXPECT_LT(text.size(), 2200u);
  EXPECT_EQ(text.rfind("string \"kkk", 0), 0u);
  EXPECT_NE(text.find("\"... (10485760 bytes in all)"), std::string::npos) << text.substr(text.size() - 60);
}

TEST(JsonFloatText, ShortestRoundTripOrNull) {
  EXPECT_EQ(json_float_text(0.85), "0.85");
  EXPECT_EQ(json_float_text(-0.0), "-0.0");
  EXPECT_EQ(json_float_text(123456789012345.0), "123456789012345.0");
  EXPECT_EQ(json_float_text(1e15), "1e+15");
  EXPECT_EQ(json_float_text(5e-324), "5e-324");
  EXPECT_EQ(json_float_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json_float_text(-std::numeric_limits<double>::infinity()), "null");
}

}  // namespace
}  // namespace orvane
