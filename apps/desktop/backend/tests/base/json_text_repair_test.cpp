#include "base/json_text_repair.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct Where {
  std::optional<std::size_t> element;
  std::vector<std::string> keys;
  bool operator==(const Where&) const = default;
};

TEST(JsonTextRepair, MendsOnlyWhatStandsInsideStrings) {
  struct Case {
    std::string text;
    std::optional<std::string> repaired;  // none: nothing to mend
    std::vector<Where> repairs;
  };
  const Case cases[] = {
      {R"({"a":"caf\u00e9 \ud83d\ude00","b":[1,2]})", std::nullopt, {}},
      {"{\"a\":\"caf\xC3\xA9\"}", std::nullopt, {}},
      // A maximal ill-formed subpart is one U+FFFD; a byte that starts nothing is one each.
      {"{\"a\":\"x\xE2\x82y\xFF\xFEz\"}", "{\"a\":\"x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBDz\"}", {{std::nullopt, {"a"}}}},
      {R"({"t":{"rendered":"a\ud800b"}})", R"({"t":{"rendered":"a\uFFFDb"}})", {{std::nullopt, {"t", "rendered"}}}},
      {R"(["\udc00", "\ud800\ud800\udc00", "\ud800"])", R"(["\uFFFD", "\uFFFD\ud800\udc00", "\uFFFD"])",
       {{0, {}}, {1, {}}, {2, {}}}},
      // An escaped backslash before "u" is no escape.
      {R"({"a":"\\ud800"})", std::nullopt, {}},
      {R"({"a":"\"\ud800"})", R"({"a":"\"\uFFFD"})", {{std::nullopt, {"a"}}}},
      // The element of a listing and the member of each mended text, keys included.
      {"[{\"id\":1,\"title\":\"ok\"},{\"id\":2,\"title\":{\"rendered\":\"\xFF\"},\"content\":\"\\udfff\"},"
       "{\"k\xFF\":0}]",
       "[{\"id\":1,\"title\":\"ok\"},{\"id\":2,\"title\":{\"rendered\":\"\xEF\xBF\xBD\"},\"content\":\"\\uFFFD\"},"
       "{\"k\xEF\xBF\xBD\":0}]",
       {{1, {"title", "rendered"}}, {1, {"content"}}, {2, {"k\xEF\xBF\xBD"}}}},
      // Bytes outside strings are left for the strict reader to refuse.
      {"[1,\xFF\"\xFF\"]", "[1,\xFF\"\xEF\xBF\xBD\"]", {{1, {}}}},
      {"[\xFF]", std::nullopt, {}},
      // An escape cut short is copied as written.
      {"[\"\xFF\\ud80", "[\"\xEF\xBF\xBD\\ud80", {{0, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto out = repair_json_strings(c.text);
    if (!c.repaired) {
      EXPECT_FALSE(out) << out->text;
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, *c.repaired);
    std::vector<Where> where;
    for (const auto& r : out->repairs) where.push_back({r.element, r.keys});
    EXPECT_EQ(where, c.repairs);
  }
}

}  // namespace
}  // namespace orvane
