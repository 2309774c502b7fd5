#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/html_entities.hpp"

namespace orvane::html {
namespace {

struct ReferenceCase {
  const char* text;
  std::size_t length;  // 0: no reference at the start
  std::uint32_t cp;
};

TEST(HtmlEntities, ReadsReferencesAsABrowserDoes) {
  const ReferenceCase cases[] = {
      {"&#8217;s", 7, 0x2019},  {"&#x2019;", 8, 0x2019},  {"&#X2013;", 8, 0x2013},    {"&#039;", 6, '\''},
      {"&amp;T", 5, '&'},       {"&nbsp;", 6, 0xA0},      {"&rsquo;", 7, 0x2019},     {"&hellip;", 8, 0x2026},
      {"&times;", 7, 0xD7},     {"&eacute;", 8, 0xE9},    {"&yuml;", 6, 0xFF},        {"&ndash;", 7, 0x2013},
      {"&#146;", 6, 0x2019},    {"&#150;", 6, 0x2013},    {"&#0;", 4, 0xFFFD},        {"&#xD800;", 8, 0xFFFD},
      {"&#99999999999;", 14, 0xFFFD},
      {"&amp", 0, 0},           {"&AMP;", 0, 0},          {"&unknown;", 0, 0},        {"&#;", 0, 0},
      {"&#x;", 0, 0},           {"&#12a;", 0, 0},         {"& amp;", 0, 0},           {"a&amp;", 0, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t cp = 0;
    EXPECT_EQ(read_character_reference(c.text, 0, cp), c.length) << c.text;
    if (c.length) {
      EXPECT_EQ(cp, c.cp) << c.text;
    }
  }
  std::uint32_t cp = 0;
  EXPECT_EQ(read_character_reference("men&#8217;s", 3, cp), 7u);
  EXPECT_EQ(read_character_reference("x&", 1, cp), 0u);
}

// A reference's ';' stands at most 40 bytes after its '&'; one further on closes none, however far the text
// runs.
TEST(HtmlEntities, AReferenceEndsWithinItsLengthLimit) {
  std::uint32_t cp = 0;
  const std::string longest = "&#" + std::string(36, '0') + "38;";  // the ';' 40 bytes after the '&'
  EXPECT_EQ(read_character_reference(longest + " x", 0, cp), 41u);
  EXPECT_EQ(cp, static_cast<std::uint32_t>('&'));
  EXPECT_EQ(read_character_reference("&#0" + longest.substr(2), 0, cp), 0u);
  const std::string ampersands = std::string(1000, '&') + "amp;";
  EXPECT_EQ(read_character_reference(ampersands, 0, cp), 0u);
  EXPECT_EQ(read_character_reference(ampersands, 999, cp), 5u);
}

}  // namespace
}  // namespace orvane::html
