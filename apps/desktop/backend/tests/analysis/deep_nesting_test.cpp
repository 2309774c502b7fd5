#include <string>

#include <gtest/gtest.h>

#include "analysis/inserter_markup_cases.hpp"
#include "analyzer/html_text_regions.hpp"
#include "analyzer/insertion_check.hpp"
#include "analyzer/link_inserter.hpp"
#include "parser/html_nesting.hpp"

namespace orvane::analyzer {
namespace {

constexpr const char* kUrl = "https://site.test/trail";
constexpr std::size_t kBound = html::kMaxNestingDepth;

using insert_cases::kParserGivesUp;
using insert_cases::nested_divs;

// A link stands one level below its text: it fits while that level is within the bound.
TEST(DeepNesting, LinksStandOnlyWithinTheBound) {
  struct Case {
    const char* name;
    std::string content;
    std::uint32_t linkable;
  };
  const Case cases[] = {
      {"text just under the bound", nested_divs(kBound - 1, "trail shoes"), 1},
      {"text at the bound: the link would pass it", nested_divs(kBound, "trail shoes"), 0},
      {"text far past the bound", nested_divs(kBound + 200, "trail shoes"), 0},
      {"a shallow paragraph beside a deep part", "<p>trail shoes</p>" + nested_divs(kBound + 50, "trail shoes"), 0},
      {"a deep part that closes before the text", nested_divs(kBound + 50, "x") + "<p>trail shoes</p>", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_insertable_occurrences(c.content, "trail shoes"), c.linkable) << c.name;
    EXPECT_EQ(count_insertable_occurrences(PostContent{c.content, c.content}, "trail shoes"), c.linkable) << c.name;
    auto inserted = insert_link(c.content, "trail shoes", kUrl, 1);
    EXPECT_EQ(inserted.has_value(), c.linkable == 1) << c.name;
    if (inserted) {
      EXPECT_EQ(*inserted, nested_divs(kBound - 1, "<a href=\"https://site.test/trail\">trail shoes</a>")) << c.name;
    }
  }
}

TEST(DeepNesting, TooDeepContentHasNoTextRegionsAndNoProof) {
  const std::string deep = nested_divs(kBound + 1, "trail shoes");
  EXPECT_TRUE(find_text_regions(deep, {}).empty());

  // Neither side may be past the bound: the check refuses rather than compares two missing trees.
  const std::size_t at = deep.find("trail");
  const std::string linked = deep.substr(0, at) + "<a href=\"" + kUrl + "\">trail shoes</a>" + deep.substr(at + 11);
  EXPECT_FALSE(InsertionCheck(deep).accepts(linked, at, kUrl, "trail shoes"));
  const std::string shallow = nested_divs(kBound - 1, "trail shoes");
  const std::size_t shallow_at = shallow.find("trail");
  const std::string shallow_linked =
      shallow.substr(0, shallow_at) + "<a href=\"" + kUrl + "\">trail shoes</a>" + shallow.substr(shallow_at + 11);
  EXPECT_TRUE(InsertionCheck(shallow).accepts(shallow_linked, shallow_at, kUrl, "trail shoes"));
  EXPECT_FALSE(InsertionCheck(shallow).accepts(linked, at, kUrl, "trail shoes"));
}

// gumbo fails an assertion on this shape (an svg "select" read as an HTML one): no tree, so no link.
TEST(DeepNesting, MarkupTheParserGivesUpOnTakesNoLink) {
  const std::string& content = kParserGivesUp;
  EXPECT_EQ(count_insertable_occurrences(content, "trail shoes"), 0u);
  EXPECT_EQ(count_insertable_occurrences(PostContent{content, content}, "trail shoes"), 0u);
  EXPECT_FALSE(insert_link(content, "trail shoes", kUrl, 1).has_value());
  EXPECT_TRUE(find_text_regions(content, {}).empty());
  const std::size_t at = content.find("trail");
  const std::string linked = content.substr(0, at) + "<a href=\"" + kUrl + "\">trail shoes</a>" + content.substr(at + 11);
  EXPECT_FALSE(InsertionCheck(content).accepts(linked, at, kUrl, "trail shoes"));
}

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(piece);
  return out;
}

// Shapes the tree builder takes past the bound although their tags seem to close, or where every text reopens
// the formatting elements before it.
std::string select_and_plaintext_before_divs() {
  return "<p>trail shoes</p><select><plaintext></select>" + times("<div>", 2000) + "<p>trail shoes</p>";
}
std::string rt_without_ruby() { return "<p>trail shoes</p>" + times("<rt>", 2000) + "trail shoes"; }
std::string reopened_bold() {
  std::string out = "<p>trail shoes</p>";
  for (int i = 0; i < 2000; ++i) out += "<p><b class=" + std::to_string(i) + ">x</p><p>";
  return out + "trail shoes";
}

// Content with no tree says why no link goes in; a keyword it does not hold is still not found.
TEST(DeepNesting, ContentWithoutATreeSaysWhyTheLinkCannotGoIn) {
  for (const std::string& content : {nested_divs(kBound + 1, "trail shoes"), kParserGivesUp,
                                     select_and_plaintext_before_divs(), rt_without_ruby(), reopened_bold()}) {
    for (const PostContent pair : {PostContent{content, content}, PostContent{content, "<p>trail shoes</p>"}}) {
      const auto placed = place_link(pair, "trail shoes", kUrl, 1);
      ASSERT_FALSE(placed.has_value());
      EXPECT_EQ(placed.error(), unreadable_markup_error("trail shoes"));
      const auto missing = place_link(pair, "road bikes", kUrl, 1);
      ASSERT_FALSE(missing.has_value());
      EXPECT_EQ(missing.error(), "Keyword 'road bikes' not found in content");
    }
  }
  EXPECT_NE(unreadable_markup_error("trail shoes").find("Nothing was written"), std::string::npos);
}

}  // namespace
}  // namespace orvane::analyzer
