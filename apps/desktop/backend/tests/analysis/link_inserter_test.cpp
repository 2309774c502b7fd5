#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/html_text_regions.hpp"
#include "analyzer/link_inserter.hpp"
#include "support/contract.hpp"

namespace orvane::analyzer {
namespace {

constexpr const char* kUrl = "https://site.test/trail";
constexpr const char* kLink = "<a href=\"https://site.test/trail\">";

std::string linked(const std::string& before, const std::string& text, const std::string& after) {
  return before + kLink + text + "</a>" + after;
}

struct InsertCase {
  const char* name;
  std::string content;
  std::string keyword;
  std::uint32_t occurrence;
  std::string expected;  // the new content, or the error text
  bool ok;
  std::uint32_t count;   // count_insertable_occurrences
};

void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

const std::string kNotFound = "Keyword 'trail shoes' not found in content";
const std::string kInLink = "Keyword 'trail shoes' is already inside an existing link";

class HostileMarkupTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(HostileMarkupTest, LinksOnlyShownTextAndLeavesEveryOtherByteAlone) {
  const auto& c = GetParam();
  auto result = insert_link(c.content, c.keyword, kUrl, c.occurrence);
  if (c.ok) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  } else {
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), c.expected);
  }
  EXPECT_EQ(count_insertable_occurrences(c.content, c.keyword), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileMarkupTest,
    ::testing::Values(
        InsertCase{"capital_letters_of_the_text_kept", "<p>Best Trail Shoes for you</p>", "trail shoes", 1,
                   linked("<p>Best ", "Trail Shoes", " for you</p>"), true, 1},
        InsertCase{"only_in_an_existing_link", "<p><a href=\"/x\">trail shoes</a></p>", "trail shoes", 1, kInLink,
                   false, 0},
        InsertCase{"upper_case_link", "<p><A HREF=\"/x\">trail shoes</A></p>", "trail shoes", 1, kInLink, false, 0},
        InsertCase{"line_breaks_in_the_link_tag", "<a\nhref=\"/x\"\n>x trail shoes</a\n>", "trail shoes", 1, kInLink,
                   false, 0},
        InsertCase{"link_text_across_lines", "<a href=\"/x\">trail\nshoes and trail shoes</a>", "trail shoes", 1,
                   kInLink, false, 0},
        InsertCase{"link_without_attributes", "<a>trail shoes</a>", "trail shoes", 1, kInLink, false, 0},
        InsertCase{"inside_markup_inside_a_link", "<a href=/x><b><i>trail shoes</i></b></a>", "trail shoes", 1,
                   kInLink, false, 0},
        InsertCase{"unclosed_link", "<p><a href=/x>see trail shoes", "trail shoes", 1, kInLink, false, 0},
        InsertCase{"attribute_value", "<img alt=\"trail shoes\" src=x>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"greater_than_inside_a_quoted_attribute", "<img alt='a > trail shoes'> ok", "trail shoes", 1,
                   kNotFound, false, 0},
        InsertCase{"unquoted_attribute", "<div title=trail-shoes data-x=trail>shoes</div>", "trail", 1,
                   "Keyword 'trail' not found in content", false, 0},
        InsertCase{"script", "<script>var s = 'trail shoes';</script>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"script_end_tag_inside_a_double_escape",
                   "<script><!--<script></script>trail shoes</script>--></script><p>trail shoes</p>", "trail shoes",
                   1,
                   linked("<script><!--<script></script>trail shoes</script>--></script><p>", "trail shoes", "</p>"),
                   true, 1},
        InsertCase{"style", "<style>.trail shoes { }</style>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"textarea", "<textarea>trail shoes</textarea>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"title", "<title>trail shoes</title>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"comment", "<!-- trail shoes --><!-- wp:paragraph -->", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"comment_ending_at_once", "<!-->trail shoes", "trail shoes", 1, linked("<!-->", "trail shoes", ""),
                   true, 1},
        InsertCase{"processing_instruction", "<?php echo 'trail shoes'; ?>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"bogus_end_tag", "</ trail shoes>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"ignored_end_tag_merged_into_text", "<p>a</trail shoes>b</p>", "trail shoes", 1, kNotFound, false,
                   0},
        InsertCase{"select_option", "<select><option>trail shoes</option></select>", "trail shoes", 1, kNotFound,
                   false, 0},
        InsertCase{"inline_svg", "<svg><text>trail shoes</text></svg>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"template", "<template><p>trail shoes</p></template>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"noscript", "<noscript>trail shoes</noscript>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"across_a_tag", "<p>trail <b>shoes</b></p>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"inside_a_longer_word", "<p>trail shoesmith</p>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"stray_less_than_sign_is_text", "<p>a < b, trail shoes</p>", "trail shoes", 1,
                   linked("<p>a < b, ", "trail shoes", "</p>"), true, 1},
        InsertCase{"entity_before_the_phrase", "<p>caf&eacute; &amp; trail shoes</p>", "trail shoes", 1,
                   linked("<p>caf&eacute; &amp; ", "trail shoes", "</p>"), true, 1},
        InsertCase{"encoded_phrase_is_not_the_phrase", "<p>AT&amp;T</p>", "AT&T", 1,
                   "Keyword 'AT&T' not found in content", false, 0},
        InsertCase{"numbering_skips_links", "<a href=/x>trail shoes</a> trail shoes, trail shoes", "trail shoes", 2,
                   linked("<a href=/x>trail shoes</a> trail shoes, ", "trail shoes", ""), true, 2},
        InsertCase{"occurrence_beyond_the_free_ones", "<a href=/x>trail shoes</a> trail shoes, trail shoes",
                   "trail shoes", 3, "Occurrence 3 not found (only 2 occurrences available)", false, 2},
        InsertCase{"occurrence_zero", "<p>trail shoes</p>", "trail shoes", 0,
                   "Occurrence 0 not found (only 1 occurrences available)", false, 1},
        InsertCase{"non_overlapping", "<p>aa aa aa aa</p>", "aa aa", 2, linked("<p>aa aa ", "aa aa", "</p>"), true, 2},
        InsertCase{"length_changing_lower_case", "<p>D\xC4\xB0Z ve diz</p>", "di\xCC\x87z", 1,
                   linked("<p>", "D\xC4\xB0Z", " ve diz</p>"), true, 1},
        InsertCase{"reconstructed_formatting", "<p><b>x<p>trail shoes", "trail shoes", 1,
                   linked("<p><b>x<p>", "trail shoes", ""), true, 1},
        InsertCase{"empty_keyword", "<p>x</p>", "", 1, "Keyword cannot be empty", false, 0},
        InsertCase{"blank_keyword", "<p>a  b</p>", " \t", 1, "Keyword cannot be empty", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Raw post content still holds what WordPress itself turns into markup: shortcodes, embeds and bare addresses.
// A link there breaks the button or the embed, so only the prose around them is linkable; headings never are.
const std::string kTrailNotFound = "Keyword 'trail' not found in content";

INSTANTIATE_TEST_SUITE_P(
    WordPressMarkup, HostileMarkupTest,
    ::testing::Values(
        InsertCase{"shortcode_attribute", "[button text=\"Buy trail shoes\"]\n<p>Our trail shoes last.</p>",
                   "trail shoes", 1, linked("[button text=\"Buy trail shoes\"]\n<p>Our ", "trail shoes", " last.</p>"),
                   true, 1},
        InsertCase{"shortcode_attribute_only", "<p>[button text=\"Buy trail shoes\" url=\"/shop/\"]</p>", "trail shoes",
                   1, kNotFound, false, 0},
        InsertCase{"shortcode_attribute_with_markup_inside", "[note title=\"<b>x</b> trail shoes\"]", "trail shoes", 1,
                   kNotFound, false, 0},
        InsertCase{"shortcode_names", "[trail]Map[/trail] [trail/] [trail-map id=1]", "trail", 1, kTrailNotFound,
                   false, 0},
        // What a shortcode makes of the content it encloses is its own: a button's link, a code listing, a caption.
        InsertCase{"enclosed_by_a_link_shortcode", "[button url=\"/shop/\"]Buy trail shoes[/button]\n<p>Our trail shoes last.</p>",
                   "trail shoes", 1,
                   linked("[button url=\"/shop/\"]Buy trail shoes[/button]\n<p>Our ", "trail shoes", " last.</p>"), true, 1},
        InsertCase{"enclosed_markup", "[caption id=\"c1\"]<img src=x> Our trail shoes[/caption]", "trail shoes", 1,
                   kNotFound, false, 0},
        InsertCase{"enclosed_paragraphs", "[code]<p>trail shoes</p>\n<p>trail shoes</p>[/code]", "trail shoes", 1,
                   kNotFound, false, 0},
        // As WordPress reads it, the first close of the name ends the content; the rest is prose and a stray tag.
        InsertCase{"enclosed_up_to_the_first_close", "[box][box]trail shoes[/box] trail shoes[/box]", "trail shoes", 1,
                   linked("[box][box]trail shoes[/box] ", "trail shoes", "[/box]"), true, 1},
        InsertCase{"closing_tag_in_other_letter_case", "[Box]trail shoes[/box]", "trail shoes", 1, kNotFound, false, 0},
        // WordPress closes at the first "[/box]" as written; an earlier "[/Box]" does not end its reach.
        InsertCase{"first_close_of_each_spelling", "[box]x[/Box] trail shoes [/box] trail shoes", "trail shoes", 1,
                   linked("[box]x[/Box] trail shoes [/box] ", "trail shoes", ""), true, 1},
        InsertCase{"self_closing_tag_encloses_nothing", "[trail/] trail shoes [/trail]", "trail shoes", 1,
                   linked("[trail/] ", "trail shoes", " [/trail]"), true, 1},
        InsertCase{"other_name_does_not_close", "[box]x[/boxes] trail shoes", "trail shoes", 1,
                   linked("[box]x[/boxes] ", "trail shoes", ""), true, 1},
        InsertCase{"dotted_name", "[ux.banner label=\"trail shoes\"]<p>Our trail shoes last.</p>", "trail shoes", 1,
                   linked("[ux.banner label=\"trail shoes\"]<p>Our ", "trail shoes", " last.</p>"), true, 1},
        InsertCase{"colon_name", "<p>[ux:banner label=\"trail shoes\"]</p>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"name_before_a_no_break_space", "[banner\xC2\xA0label=\"trail shoes\"]", "trail shoes", 1, kNotFound,
                   false, 0},
        InsertCase{"name_before_an_nbsp_reference", "[banner&nbsp;label=\"trail shoes\"]", "trail shoes", 1, kNotFound,
                   false, 0},
        InsertCase{"name_of_any_script", "[b\xC3\xA4nner text=\"trail shoes\"]", "trail shoes", 1, kNotFound, false, 0},
        // WordPress matches a registered name where no word character follows it: "ux" in "[ux.banner]".
        InsertCase{"dotted_name_closed_by_its_first_part", "[ux.banner]trail shoes[/ux]", "trail shoes", 1, kNotFound,
                   false, 0},
        InsertCase{"no_break_space_name_encloses", "[box\xC2\xA0x=1]trail shoes[/box]", "trail shoes", 1, kNotFound,
                   false, 0},
        // A bracket may hold prose, but a name and a blank read as a shortcode with attributes all the same.
        InsertCase{"bracketed_note_reads_as_a_shortcode", "<p>[Update: trail shoes are back]</p>", "trail shoes", 1,
                   kNotFound, false, 0},
        InsertCase{"bracket_opening_with_a_blank_is_prose", "<p>[ see trail shoes ]</p>", "trail shoes", 1,
                   linked("<p>[ see ", "trail shoes", " ]</p>"), true, 1},
        InsertCase{"bare_address_line", "Watch this:\n\nhttps://video.test/watch?v=trail\n\nOn the trail today.",
                   "trail", 1, linked("Watch this:\n\nhttps://video.test/watch?v=trail\n\nOn the ", "trail", " today."),
                   true, 1},
        InsertCase{"embed_block",
                   "<!-- wp:embed {\"url\":\"https://video.test/trail\"} -->\n<figure class=\"wp-block-embed\"><div "
                   "class=\"wp-block-embed__wrapper\">\nhttps://video.test/trail\n</div></figure>\n<!-- /wp:embed -->",
                   "trail", 1, kTrailNotFound, false, 0},
        InsertCase{"embed_shortcode", "[embed]https://video.test/best-trail-shoes/[/embed]", "trail", 1,
                   kTrailNotFound, false, 0},
        InsertCase{"path_text", "<p>See \xE2\x80\xA6/best-trail-shoes/ for more.</p>", "trail", 1, kTrailNotFound,
                   false, 0},
        InsertCase{"host_and_path", "<p>Visit shop.test/trail-shoes or (www.trail.test).</p>", "trail", 1,
                   kTrailNotFound, false, 0},
        InsertCase{"no_break_space_ends_an_address", "<p>Our trail\xC2\xA0https://x.test/trail</p>", "trail", 1,
                   linked("<p>Our ", "trail", "\xC2\xA0https://x.test/trail</p>"), true, 1},
        InsertCase{"slash_between_words_is_prose", "<p>trail/road shoes</p>", "trail", 1,
                   linked("<p>", "trail", "/road shoes</p>"), true, 1},
        InsertCase{"heading_before_paragraph", "<h2 class=\"wp-block-heading\">Trail shoes</h2>\n<p>Our trail shoes last.</p>",
                   "trail shoes", 1,
                   linked("<h2 class=\"wp-block-heading\">Trail shoes</h2>\n<p>Our ", "trail shoes", " last.</p>"), true, 1},
        InsertCase{"every_heading_level",
                   "<h1>trail shoes</h1><h2>trail shoes</h2><h3>trail shoes</h3><h4>trail shoes</h4><h5><b>trail "
                   "shoes</b></h5><H6>trail shoes</H6>",
                   "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"link_in_a_heading", "<h2><a href=/x>trail shoes</a></h2>", "trail shoes", 1, kNotFound, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WordPressMarkup, RangesCoverShortcodeTagsEnclosedContentAndAddressWords) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  const std::string s = "a [b x=\"]\" c] [/b] [ d] [] https://e.test/f g/h /i";
  //                     0123456789012345678901234567890123456789012345678901
  EXPECT_EQ(find_wordpress_markup(s), (Ranges{{2, 18}, {27, 43}, {48, 50}}));
  EXPECT_EQ(find_wordpress_markup("[open with no close"), Ranges{});
  EXPECT_EQ(find_wordpress_markup("x [/b] [b/] [b]"), (Ranges{{2, 6}, {7, 11}, {12, 15}}));
}

// Text a reader does not see, or reads as code, takes no link; the same text around it does.
INSTANTIATE_TEST_SUITE_P(
    UnseenAndCode, HostileMarkupTest,
    ::testing::Values(
        InsertCase{"inline_code_beside_prose", "<p>Set <code>trail shoes</code> for trail shoes</p>", "trail shoes", 1,
                   linked("<p>Set <code>trail shoes</code> for ", "trail shoes", "</p>"), true, 1},
        InsertCase{"code_block", "<!-- wp:code -->\n<pre class=\"wp-block-code\"><code>trail shoes</code></pre>\n<!-- /wp:code -->",
                   "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"preformatted_with_markup", "<PRE>our <b>trail shoes</b></PRE>", "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"keyboard_sample_variable", "<kbd>trail shoes</kbd> <samp>trail shoes</samp> <var>trail shoes</var>",
                   "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"media_fallback",
                   "<video src=x.mp4><p>trail shoes</p></video><audio>trail shoes</audio><canvas>trail shoes</canvas>"
                   "<object data=x.pdf>trail shoes</object><iframe src=x>trail shoes</iframe>",
                   "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"noscript_and_template", "<noscript><p>trail shoes</p></noscript><template>trail shoes</template>",
                   "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"hidden_attribute", "<div hidden><p>trail shoes</p></div><p HIDDEN=\"until-found\">trail shoes</p>",
                   "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"display_none", "<div style=\"color: red; DISPLAY : None !important\"><p>trail shoes</p></div>",
                   "trail shoes", 1, kNotFound, false, 0},
        InsertCase{"display_none_then_shown_text",
                   "<span style='display:none'>trail shoes</span><p style=\"display: block\">trail shoes</p>", "trail shoes",
                   1, linked("<span style='display:none'>trail shoes</span><p style=\"display: block\">", "trail shoes", "</p>"),
                   true, 1},
        InsertCase{"link_in_code_is_no_link_of_the_text", "<code><a href=/x>trail shoes</a></code>", "trail shoes", 1,
                   kNotFound, false, 0}),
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
        PresentCase{"shortcode_attribute", "[button text='" + linked("", "trail shoes", "") + "']", false},
        PresentCase{"enclosed_by_a_shortcode", "[box]" + linked("", "trail shoes", "") + "[/box]", false},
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
  EXPECT_EQ(escape_html("a&b\"c<d>e'f&amp;"), "a&amp;b&quot;c&lt;d&gt;e'f&amp;amp;");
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
