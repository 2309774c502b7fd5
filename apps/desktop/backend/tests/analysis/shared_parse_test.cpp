// A parse handed from one step of a call to the next must read exactly as the step's own parse would.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/body_parse.hpp"
#include "analyzer/html_text_regions.hpp"
#include "analyzer/insertion_check.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/post_alignment.hpp"
#include "analyzer/shown_occurrences.hpp"
#include "analysis/inserter_markup_cases.hpp"
#include "parser/html_nesting.hpp"

namespace orvane::analyzer {
namespace {

std::string with_case_link(std::string_view content, TextSpan span) {
  return std::string(content.substr(0, span.start)) + kInsertCaseLink +
         std::string(content.substr(span.start, span.end - span.start)) + "</a>" +
         std::string(content.substr(span.end));
}

// The inserter's rows, and contents without a tree or without character data.
std::vector<InsertCase> shared_parse_cases() {
  std::vector<InsertCase> out = inserter_markup_cases();
  out.push_back({"nested_past_the_bound", insert_cases::nested_divs(html::kMaxNestingDepth + 1, "trail shoes"),
                 "trail shoes", 1, "", false, 0});
  out.push_back({"markup_the_parser_gives_up_on", insert_cases::kParserGivesUp, "trail shoes", 1, "", false, 0});
  out.push_back({"no_character_data", "<p><img src=\"/trail-shoes.png\" alt=\"trail shoes\"></p>", "trail shoes", 1,
                 "", false, 0});
  return out;
}

std::string_view rendered_of(const InsertCase& c) {
  return c.rendered.empty() ? std::string_view(c.content) : std::string_view(c.rendered);
}

TEST(SharedParse, RegionsReadFromAHandedParseAreTheRegionsOfTheText) {
  for (const auto& c : shared_parse_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view raw = c.content;
    const Shortcodes shortcodes = find_replaced_shortcodes(raw, rendered_of(c));
    std::optional<BodyParse> own_parse;
    const auto own = find_text_regions(raw, shortcodes, own_parse);
    std::optional<BodyParse> parse;
    EXPECT_EQ(find_text_regions(raw, shortcodes, parse), own);
    // Made only where there is character data to place; reused as it was left.
    EXPECT_EQ(parse.has_value(), !scan_character_data(raw).empty());
    if (parse) {
      EXPECT_EQ(find_text_regions(raw, shortcodes, parse), own);
    }
  }
}

TEST(SharedParse, FinderSharingItsParseFindsTheSameAndLeavesTheRawContentsTree) {
  for (const auto& c : shared_parse_cases()) {
    SCOPED_TRACE(c.name);
    const std::string_view raw = c.content;
    std::optional<BodyParse> raw_parse;
    const ShownOccurrences shared = ShownOccurrenceFinder(raw, rendered_of(c), raw_parse).find(c.keyword);
    const ShownOccurrences own = ShownOccurrenceFinder(raw, rendered_of(c)).find(c.keyword);
    EXPECT_EQ(shared.in_text, own.in_text);
    EXPECT_EQ(shared.in_link, own.in_link);
    EXPECT_EQ(shared.unplaced, own.unplaced);
    EXPECT_EQ(shared.uncertain, own.uncertain);
    ASSERT_EQ(raw_parse.has_value(), !scan_character_data(raw).empty());
    if (!raw_parse) continue;

    // Every occurrence, in text or not: the check from the handed tree decides each as the one from the text.
    const InsertionCheck from_parse(*raw_parse);
    const InsertionCheck from_text(raw);
    for (const TextSpan& span : find_word_occurrences(raw, c.keyword)) {
      const std::string linked = with_case_link(raw, span);
      const std::string_view text = raw.substr(span.start, span.end - span.start);
      EXPECT_EQ(from_parse.accepts(linked, span.start, kInsertCaseUrl, text),
                from_text.accepts(linked, span.start, kInsertCaseUrl, text))
          << "at " << span.start;
    }
  }
}

// The counter keeps the raw tree from its first keyword until a keyword needs the proof.
TEST(SharedParse, CounterAskedAMissingKeywordFirstCountsAsAFreshCount) {
  for (const auto& c : shared_parse_cases()) {
    SCOPED_TRACE(c.name);
    const PostContent pair{c.content, rendered_of(c)};
    InsertableOccurrenceCounter counter(pair);
    EXPECT_EQ(counter.count("no such words"), 0u);
    EXPECT_EQ(counter.count(c.keyword), count_insertable_occurrences(pair, c.keyword));
    EXPECT_EQ(counter.count(c.keyword), c.count);
  }
}

}  // namespace
}  // namespace orvane::analyzer
