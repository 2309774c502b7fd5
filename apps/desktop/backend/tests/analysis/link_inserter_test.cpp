#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/html_text_regions.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/post_alignment.hpp"
#include "analyzer/wordpress_markup.hpp"
#include "analysis/inserter_markup_cases.hpp"
#include "base/html_entities.hpp"
#include "support/contract.hpp"

namespace orvane::analyzer {
namespace {

const std::string& kUrl = kInsertCaseUrl;
const std::string& kLink = kInsertCaseLink;
using insert_cases::kInLink;
using insert_cases::kNotFound;
using insert_cases::linked;

class HostileMarkupTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(HostileMarkupTest, LinksOnlyShownTextAndLeavesEveryOtherByteAlone) {
  const auto& c = GetParam();
  const PostContent pair{c.content, c.rendered.empty() ? std::string_view(c.content) : std::string_view(c.rendered)};
  auto result = insert_link(pair, c.keyword, kUrl, c.occurrence);
  if (c.ok) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  } else {
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), c.expected);
  }
  EXPECT_EQ(count_insertable_occurrences(pair, c.keyword), c.count);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileMarkupTest, ::testing::ValuesIn(inserter_markup_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WordPressMarkup, RangesCoverShortcodeTagsEnclosedContentAndAddressWords) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  const ShortcodeNames b{"b"};
  const std::string s = "a [b x=\"]\" c] [/b] [ d] [] https://e.test/f g/h /i";
  //                     0123456789012345678901234567890123456789012345678901
  EXPECT_EQ(find_wordpress_markup(s, b), (Ranges{{2, 18}, {27, 43}, {48, 50}}));
  // Without names "[/b]" is prose, though its "/b" begins with a path.
  EXPECT_EQ(find_wordpress_markup(s, ShortcodeNames()), (Ranges{{15, 17}, {27, 43}, {48, 50}}));
  // Tags of any name whose attribute text WordPress reads with a named attribute, as its pattern does: a
  // quoted value must end before white space or the end, "[[...]]" is text, "[name/]" ends before the '/', and
  // a token read whole from its first byte ("/h=1") is no named attribute.
  const std::string t = "[a x=1] [b \"q\"] [c y='z'/] [[d e=f]] [e f=\"g\"h] [f g= \"h i\" ] [g/h=1]";
  EXPECT_EQ(find_attribute_shortcode_tags(t), (Ranges{{0, 7}, {16, 26}, {48, 61}}));
  // Of the brackets before one ']' only the last opens a tag: the others are prose.
  EXPECT_EQ(find_attribute_shortcode_tags("[a [b [c d=1] [e [f g]"), (Ranges{{6, 13}}));
  EXPECT_EQ(find_attribute_shortcode_tags("On [0, 1) trail shoes [caption id=\"c\"]"), (Ranges{{22, 38}}));
  EXPECT_EQ(find_wordpress_markup("[open with no close", ShortcodeNames{"open"}), Ranges{});
  EXPECT_EQ(find_wordpress_markup("x [/b] [b/] [b]", b), (Ranges{{2, 6}, {7, 11}, {12, 15}}));
  // Names are compared as written, and "[[b]]" is the text "[b]"; the "/B" of "[/B]" reads as a path.
  EXPECT_EQ(find_wordpress_markup("[B]x[/b] [[b]] [b]y[/B]", b), (Ranges{{4, 8}, {15, 18}, {20, 22}}));
  const Shortcodes captions = find_shortcodes("[caption]a[/caption] [b]c[/b]", ShortcodeNames{"caption", "b"});
  EXPECT_EQ(captions.captions, (Ranges{{0, 20}}));
  EXPECT_EQ(captions.enclosed, (Ranges{{0, 20}, {21, 29}}));
}

struct ReplacedCase {
  const char* name;
  std::string raw;
  std::string rendered;
  std::vector<std::string> tags;      // the replaced tags, as their text (touching ones joined)
  std::vector<std::string> enclosed;  // what they enclose, tags included
};

void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }

class ReplacedShortcodesTest : public ::testing::TestWithParam<ReplacedCase> {};

std::vector<std::string> texts_of(const std::string& s, const ByteRanges& ranges) {
  std::vector<std::string> out;
  for (const auto& [start, end] : ranges) out.push_back(s.substr(start, end - start));
  return out;
}

// A tag is a shortcode's where WordPress replaced it, told at its own place: the rendered form holding the same
// bracket text elsewhere (a comment, a usage line, an escaped tag shown as text) does not make it prose.
TEST_P(ReplacedShortcodesTest, AreTheTagsWordPressReplacedWhereTheyStand) {
  const auto& c = GetParam();
  const Shortcodes found = find_replaced_shortcodes(c.raw, c.rendered);
  EXPECT_EQ(texts_of(c.raw, found.tags), c.tags);
  EXPECT_EQ(texts_of(c.raw, found.enclosed), c.enclosed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedShortcodesTest,
    ::testing::Values(
        ReplacedCase{"replaced_and_left", "[box]x[/box] [Update: y]", "<div>x</div> [Update: y]", {"[box]", "[/box]"},
                     {"[box]x[/box]"}},
        ReplacedCase{"name_of_dots", "[ux.banner a=1]", "<div></div>", {"[ux.banner a=1]"}, {}},
        // "[ux.banner]" is also "ux" where "ux" is written too: it encloses up to "[/ux]".
        ReplacedCase{"dotted_name_read_as_its_first_part", "[ux.banner]x[/ux] [ux.banner]", "<div>x</div> [ux.banner]",
                     {"[ux.banner]", "[/ux]"}, {"[ux.banner]x[/ux]"}},
        ReplacedCase{"one_of_two_alike_left", "<p>[a] one [a] two</p>", "<p>[a] one  two</p>", {"[a]"}, {}},
        ReplacedCase{"escaped_tag_shown_as_text", "[[box]]", "[box]", {}, {}},
        ReplacedCase{"letter_case_kept", "[Box]", "[box]", {"[Box]"}, {}},
        // Of two '[' before one ']' the later opens the tag; a bracket that no ']' closes is prose.
        ReplacedCase{"bracket_without_a_close_left_as_text", "[0, 1) [x]", "[0, 1) <b></b>", {"[x]"}, {}},
        ReplacedCase{"same_text", "[box]x[/box]", "[box]x[/box]", {}, {}},
        ReplacedCase{"typographic_quotes_in_a_tag_left_as_text", "<p>[box id=\"1\"] and more</p>",
                     "<p>[box id=&#8221;1&#8243;] and more</p>", {}, {}},
        ReplacedCase{"own_tag_printed_in_a_comment", "[demo]Buy trail shoes[/demo]",
                     "<!-- [demo] --><a href=\"/x\">Buy trail shoes</a><!-- [/demo] -->", {"[demo]", "[/demo]"},
                     {"[demo]Buy trail shoes[/demo]"}},
        ReplacedCase{"usage_line_printed_before_the_shortcode",
                     "[usage of=\"button\"]\n<p>Our picks</p>\n[button url=\"/x\"]Buy trail shoes[/button]",
                     "<p>Usage: [button url=\"/x\"]text[/button]</p>\n<p>Our picks</p>\n<a href=\"/x\">Buy trail shoes</a>",
                     {"[usage of=\"button\"]", "[button url=\"/x\"]", "[/button]"},
                     {"[button url=\"/x\"]Buy trail shoes[/button]"}},
        ReplacedCase{"usage_line_printed_after_the_shortcode",
                     "[button url=\"/x\"]Buy trail shoes[/button]\n<p>Our picks</p>\n[usage of=\"button\"]",
                     "<a href=\"/x\">Buy trail shoes</a>\n<p>Our picks</p>\n<p>Usage: [button url=\"/x\"]text[/button]</p>",
                     {"[button url=\"/x\"]", "[/button]", "[usage of=\"button\"]"},
                     {"[button url=\"/x\"]Buy trail shoes[/button]"}},
        ReplacedCase{"escaped_tag_beside_the_real_one", "[[box]] shows [box]trail shoes[/box]",
                     "[box] shows <pre>trail shoes</pre>", {"[box]", "[/box]"}, {"[box]trail shoes[/box]"}},
        // A tag the rendered form holds at its place is prose there; but WordPress replaces an opening tag together
        // with the closing tag it ends at, so where one of the two is gone both were replaced.
        ReplacedCase{"own_tag_printed_at_its_place", "<p>Intro</p>[selfie]<p>Outro</p>",
                     "<p>Intro</p><code>[selfie]</code><p>Outro</p>", {}, {}},
        ReplacedCase{"own_tag_printed_at_its_place_beside_its_content", "<p>Intro</p>[selfie]trail shoes[/selfie]",
                     "<p>Intro</p><code>[selfie]</code><a href=\"/x\">trail shoes</a>", {"[selfie]", "[/selfie]"},
                     {"[selfie]trail shoes[/selfie]"}},
        ReplacedCase{"enclosing_tags_told_apart_from_the_one_printed_inside", "[box][box]trail[/box] shoes[/box]",
                     "<pre>[box]trail</pre> shoes[/box]", {"[box][box]", "[/box]"}, {"[box][box]trail[/box]"}},
        ReplacedCase{"tag_in_a_block_comment_is_no_text", "<!-- wp:gallery {\"ids\":[1]} --><p>x</p><!-- /wp:gallery -->",
                     "<p>x</p>", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PresentCase {
  const char* name;
  std::string content;
  bool present;
};

void PrintTo(const PresentCase& c, std::ostream* os) { *os << c.name; }

class HoldsLinkTest : public ::testing::TestWithParam<PresentCase> {};

// "Already present" means a link the reader can follow; the start tag standing anywhere else is not one.
TEST_P(HoldsLinkTest, CountsOnlyALinkInTheBody) {
  EXPECT_EQ(holds_link(GetParam().content, "trail shoes", kUrl), GetParam().present);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldsLinkTest,
    ::testing::Values(
        PresentCase{"inserted_link", linked("<p>Our ", "trail shoes", " last</p>"), true},
        PresentCase{"other_letter_case", linked("<p>", "Trail Shoes", "</p>"), true},
        PresentCase{"written_otherwise", "<p><A class=x HREF='https://site.test/trail'><b>trail</b> shoes</A></p>", true},
        PresentCase{"comment", "<!-- " + linked("", "trail shoes", "") + " --><p>trail shoes</p>", false},
        PresentCase{"script", "<script>var s = '" + linked("", "trail shoes", "") + "';</script>", false},
        PresentCase{"textarea", "<textarea>" + linked("", "trail shoes", "") + "</textarea>", false},
        PresentCase{"attribute", "<img alt='" + linked("", "trail shoes", "") + "'>", false},
        // Read as rendered content, brackets are prose: a link between them is one a reader follows.
        PresentCase{"between_brackets", "[button text='" + linked("", "trail shoes", "") + "']", true},
        PresentCase{"between_bracket_tags", "[box]" + linked("", "trail shoes", "") + "[/box]", true},
        PresentCase{"caption", "<figure><figcaption>" + linked("", "trail shoes", "") + "</figcaption></figure>", false},
        PresentCase{"invisible", "<p style=\"opacity:0\">" + linked("", "trail shoes", "") + "</p>", false},
        PresentCase{"code", "<code>" + linked("", "trail shoes", "") + "</code>", false},
        PresentCase{"hidden", "<div hidden>" + linked("", "trail shoes", "") + "</div>", false},
        PresentCase{"other_target", "<p><a href=\"https://site.test/trail/\">trail shoes</a></p>", false},
        PresentCase{"other_text", linked("<p>", "trail shoes sale", "</p>"), false},
        PresentCase{"escaped_as_text", "<p>&lt;a href=\"https://site.test/trail\"&gt;trail shoes&lt;/a&gt;</p>", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkInserter, HoldsLinkComparesTheParsedAddress) {
  const std::string url = "https://site.test/?a=1&b=2";
  EXPECT_TRUE(holds_link(*insert_link("<p>trail shoes</p>", "trail shoes", url, 1), "trail shoes", url));
  EXPECT_TRUE(holds_link("<p><a href=\"https://site.test/?a=1&b=2\">trail shoes</a></p>", "trail shoes", url));
  // A link's text that reads as an address is still the link's text.
  EXPECT_TRUE(holds_link(*insert_link("<p>[x:y/rail shoes</p>", "/rail shoes", url, 1), "/rail shoes", url));
  EXPECT_FALSE(holds_link("<p><a href=\"https://site.test/?a=1&amp;b=2\">trail shoes</a></p>", " ", url));
}

// One counter asked for many keywords of one content counts each as a fresh count would, whatever
// was asked before (a keyword with no occurrence, a blank one, one only inside a link).
TEST(LinkInserter, ReusedCounterCountsEachKeywordAsAFreshCount) {
  const std::string content =
      "<h2>Trail shoes</h2><p>Trail shoes and <a href=\"/j\">rain jacket</a> notes. A tent, a tent.</p>"
      "<script>var tent = 1;</script><p>Rain jacket care.</p>";
  InsertableOccurrenceCounter counter(content);
  for (const char* keyword : {"missing words", "  ", "tent", "rain jacket", "trail shoes", "TENT", "", "notes"})
    EXPECT_EQ(counter.count(keyword), count_insertable_occurrences(content, keyword)) << keyword;
  EXPECT_EQ(counter.count("tent"), 2u);
  EXPECT_EQ(counter.count("rain jacket"), 1u);
}

TEST(LinkInserter, TargetAddressIsAnEscapedWebAddress) {
  auto out = insert_link("<p>trail shoes</p>", "trail shoes", "https://site.test/?a=1&b=\"2\"<x>", 1);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "<p><a href=\"https://site.test/?a=1&amp;b=&quot;2&quot;&lt;x&gt;\">trail shoes</a></p>");

  for (const char* url : {"javascript:alert(1)", "data:text/html,x", "//site.test/x", "/relative", "https://",
                          "https://site.test/a b", "ftp://site.test/", "https:/site.test/x", "https:///site.test/x",
                          "https://site\\test/", "https://site.test:99999/", "https://site.test:abc/",
                          "https://site.test/\tx", "https://site.test/\x7f", "https://%73ite.test/x"}) {
    auto refused = insert_link("<p>trail shoes</p>", "trail shoes", url, 1);
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), "Target URL must be an http or https address") << url;
  }
  EXPECT_EQ(insert_link("<p>trail shoes</p>", "trail shoes", "", 1).error(), "Target URL cannot be empty");
  EXPECT_EQ(insert_link("<p>x</p>", "", "", 1).error(), "Keyword cannot be empty");
  EXPECT_TRUE(insert_link("<p>trail shoes</p>", "trail shoes", "HTTP://Site.test/x", 1).has_value());
}

TEST(LinkInserter, EscapeHtmlEscapesTheAmpersandFirst) {
  EXPECT_EQ(html::escape("a&b\"c<d>e'f&amp;"), "a&amp;b&quot;c&lt;d&gt;e'f&amp;amp;");
}

// The interface marks inserted links by the committed form of the start tag.
TEST(LinkInserter, StartTagIsTheOneTheInterfaceLooksFor) {
  EXPECT_EQ(link_start_tag(kUrl), kLink);
  const std::string shared = link_start_tag("{url}") + "\n";
  if (orvane::testing::writing_contract()) {
    orvane::testing::write_contract_file("inserted_link_start_tag.txt", shared);
    return;
  }
  EXPECT_EQ(orvane::testing::read_contract_file("inserted_link_start_tag.txt").value_or("(missing)"), shared);
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(LinkPreview, ExcerptsShowTheLinkWithItsSurroundings) {
  const std::string before = repeat('a', 300) + " ";
  const std::string after = " " + repeat('b', 300);
  const std::string content = before + "trail shoes" + after;
  auto preview = preview_link_insertion(content, "trail shoes", kUrl, 1, 100);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  const std::string modified = before + kLink + "trail shoes</a>" + after;
  const std::size_t link_at = before.size();
  EXPECT_EQ(preview->modified_excerpt, "..." + modified.substr(link_at - 100, 300));
  EXPECT_EQ(preview->original_excerpt,
            "..." + std::string(repeat('a', 99)) + " trail shoes " + std::string(repeat('b', 99)) + "...");
}

TEST(LinkPreview, ExcerptNearTheStartBeginsWithTheContentAndCutsOnlyBetweenCharacters) {
  std::string content = "<p>trail shoes  ";
  for (int i = 0; i < 150; ++i) content += "\xC3\xA9";  // two bytes each
  auto preview = preview_link_insertion(content, "trail shoes", kUrl, 1, 100);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  auto modified = insert_link(content, "trail shoes", kUrl, 1);
  ASSERT_TRUE(modified.has_value());
  std::size_t end = 3 + 100 + 100;
  while ((static_cast<unsigned char>((*modified)[end]) & 0xC0) == 0x80) ++end;
  EXPECT_EQ(end, 204u);
  EXPECT_EQ(preview->modified_excerpt, "..." + modified->substr(0, end));
}

TEST(LinkPreview, OriginalExcerptIsAroundTheLinkedOccurrence) {
  const std::string content = "<img alt=\"trail shoes\">" + repeat('z', 200) + " <p>my trail shoes</p>";
  auto preview = preview_link_insertion(content, "trail shoes", kUrl, 1, 10);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->original_excerpt, "...zzz <p>my trail shoes</p>...");
}

TEST(LinkPreview, FailureCarriesTheInsertionErrorAndContext) {
  auto in_link = preview_link_insertion("<p>see <a href=/x>trail shoes</a> now</p>", "trail shoes", kUrl, 1, 10);
  ASSERT_FALSE(in_link.has_value());
  EXPECT_EQ(in_link.error(), kInLink + "\n\nContext: ...a href=/x>trail shoes</a> now</...");
  auto absent = preview_link_insertion("<p>nothing here</p>", "trail shoes", kUrl, 1, 10);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(), kNotFound);
}

}  // namespace
}  // namespace orvane::analyzer
