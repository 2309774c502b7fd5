#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/typography.hpp"

namespace orvane::analyzer {
namespace {

struct FoldCase {
  const char* name;
  std::string source;
  std::string folded;
};

void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class TypographyFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(TypographyFold, GivesThePlainSpellingWithTheSourceBehindEachByte) {
  const auto& c = GetParam();
  const FoldedText folded = fold_typography(c.source);
  EXPECT_EQ(folded.text, c.folded);
  ASSERT_EQ(folded.origin.size(), folded.text.size() + 1);
  EXPECT_EQ(folded.origin.back(), c.source.size());
  for (std::size_t i = 1; i < folded.origin.size(); ++i) EXPECT_LE(folded.origin[i - 1], folded.origin[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypographyFold,
    ::testing::Values(
        FoldCase{"plain_text_unchanged", "Trail shoes, 100% cotton (men).", "Trail shoes, 100% cotton (men)."},
        FoldCase{"curly_apostrophe", "men\u2019s", "men's"},
        FoldCase{"opening_single_quote", "\u2018tis", "'tis"},
        FoldCase{"curly_double_quotes", "\u201cBest\u201d", "\"Best\""},
        FoldCase{"primes", "6\u2032 2\u2033", "6' 2\""},
        FoldCase{"two_single_quotes_are_a_double", "''Best`` x", "\"Best\" x"},
        FoldCase{"en_dash", "trail\u2013shoes", "trail-shoes"},
        FoldCase{"em_dash", "trail\u2014shoes", "trail-shoes"},
        FoldCase{"double_hyphen", "trail--shoes", "trail-shoes"},
        FoldCase{"triple_hyphen", "trail---shoes", "trail-shoes"},
        FoldCase{"spaced_hyphen_and_dash", "a - b \u2013 c", "a - b - c"},
        FoldCase{"single_hyphen_kept", "well-known", "well-known"},
        FoldCase{"ellipsis", "wait\u2026", "wait..."},
        FoldCase{"dots_kept", "wait....", "wait...."},
        FoldCase{"times_sign", "2\u00d74", "2x4"},
        FoldCase{"trademark", "Orvane \u2122", "Orvane (tm)"},
        FoldCase{"no_break_spaces", "trail\u00a0shoes\u202fnow", "trail shoes now"},
        FoldCase{"numeric_references", "men&#8217;s trail&#8211;shoes &#8220;x&#8221; 2&#215;4 &#8230;",
                 "men's trail-shoes \"x\" 2x4 ..."},
        FoldCase{"hex_and_named_references", "men&#x2019;s &rsquo;&ldquo;&ndash;&mdash;&hellip;&nbsp;&times;",
                 "men's '\"-... x"},
        FoldCase{"reference_to_plain_characters", "AT&amp;T &#038; &lt;b&gt; caf&eacute;", "AT&T & <b> caf\u00e9"},
        FoldCase{"reference_and_dash_run_merge", "a-&#8211;--b", "a-b"},
        FoldCase{"unknown_reference_and_lone_ampersand", "&bogus; & &amp", "&bogus; & &amp"},
        FoldCase{"letter_case_kept", "\u00c9T\u00c9 Men\u2019S", "\u00c9T\u00c9 Men'S"},
        FoldCase{"invalid_bytes_stand_for_themselves", std::string("a\xff--\xe2\x80", 6), std::string("a\xff-\xe2\x80", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TypographyFold, EachSpellingMapsToWhereItStarts) {
  // "men&#8217;s -- 2×4": every folded byte points at the start of the spelling it comes from.
  const std::string source = "men&#8217;s -- 2\u00d74";
  const FoldedText folded = fold_typography(source);
  ASSERT_EQ(folded.text, "men's - 2x4");
  const std::vector<std::size_t> expected = {0, 1, 2, 3, 10, 11, 12, 14, 15, 16, 18, 19};
  EXPECT_EQ(folded.origin, expected);
  EXPECT_TRUE(at_source_boundary(folded, 3));
  EXPECT_TRUE(at_source_boundary(folded, 4));
  EXPECT_TRUE(at_source_boundary(folded, folded.text.size()));

  const FoldedText ellipsis = fold_typography("a\u2026");
  ASSERT_EQ(ellipsis.text, "a...");
  EXPECT_TRUE(at_source_boundary(ellipsis, 1));
  EXPECT_FALSE(at_source_boundary(ellipsis, 2));  // inside the one character "…"
  EXPECT_FALSE(at_source_boundary(ellipsis, 3));
  EXPECT_TRUE(at_source_boundary(ellipsis, 4));

  const FoldedText accented = fold_typography("caf\u00e9!");
  EXPECT_FALSE(at_source_boundary(accented, 4));  // inside "é"
  EXPECT_TRUE(at_source_boundary(accented, 5));
}

}  // namespace
}  // namespace orvane::analyzer
