#pragma once
// The inserter's table of hostile markup: a post's content as stored and as WordPress renders it, a
// keyword and an occurrence, and what a link placed there gives. Shared by the inserter's own test and by
// the test that runs preview and apply over the same rows.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::analyzer {

inline const std::string kInsertCaseUrl = "https://site.test/trail";
inline const std::string kInsertCaseLink = "<a href=\"https://site.test/trail\">";

struct InsertCase {
  const char* name;
  std::string content;   // the raw content
  std::string keyword;
  std::uint32_t occurrence;
  std::string expected;  // the new raw content, or the error text
  bool ok;
  std::uint32_t count;   // count_insertable_occurrences
  std::string rendered = {};  // WordPress's rendered form of `content`; empty: the same text
};

inline void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

namespace insert_cases {

inline std::string linked(const std::string& before, const std::string& text, const std::string& after) {
  return before + kInsertCaseLink + text + "</a>" + after;
}

inline const std::string kNotFound = "Keyword 'trail shoes' not found in content";
inline const std::string kInLink = "Keyword 'trail shoes' is already inside an existing link";
inline const std::string kTrailNotFound = "Keyword 'trail' not found in content";

}  // namespace insert_cases

// Every row, each with a name of its own.
inline std::vector<InsertCase> inserter_markup_cases() {
  using namespace insert_cases;
  return {
      {"capital_letters_of_the_text_kept", "<p>Best Trail Shoes for you</p>", "trail shoes", 1,
          linked("<p>Best ", "Trail Shoes", " for you</p>"), true, 1},
      {"only_in_an_existing_link", "<p><a href=\"/x\">trail shoes</a></p>", "trail shoes", 1, kInLink,
          false, 0},
      {"upper_case_link", "<p><A HREF=\"/x\">trail shoes</A></p>", "trail shoes", 1, kInLink, false, 0},
      {"line_breaks_in_the_link_tag", "<a\nhref=\"/x\"\n>x trail shoes</a\n>", "trail shoes", 1, kInLink,
          false, 0},
      {"link_text_across_lines", "<a href=\"/x\">trail\nshoes and trail shoes</a>", "trail shoes", 1,
          kInLink, false, 0},
      {"link_without_attributes", "<a>trail shoes</a>", "trail shoes", 1, kInLink, false, 0},
      {"inside_markup_inside_a_link", "<a href=/x><b><i>trail shoes</i></b></a>", "trail shoes", 1,
          kInLink, false, 0},
      {"unclosed_link", "<p><a href=/x>see trail shoes", "trail shoes", 1, kInLink, false, 0},
      {"attribute_value", "<img alt=\"trail shoes\" src=x>", "trail shoes", 1, kNotFound, false, 0},
      {"greater_than_inside_a_quoted_attribute", "<img alt='a > trail shoes'> ok", "trail shoes", 1,
          kNotFound, false, 0},
      {"unquoted_attribute", "<div title=trail-shoes data-x=trail>shoes</div>", "trail", 1,
          "Keyword 'trail' not found in content", false, 0},
      {"script", "<script>var s = 'trail shoes';</script>", "trail shoes", 1, kNotFound, false, 0},
      {"script_end_tag_inside_a_double_escape",
          "<script><!--<script></script>trail shoes</script>--></script><p>trail shoes</p>", "trail shoes",
          1,
          linked("<script><!--<script></script>trail shoes</script>--></script><p>", "trail shoes", "</p>"),
          true, 1},
      {"style", "<style>.trail shoes { }</style>", "trail shoes", 1, kNotFound, false, 0},
      {"textarea", "<textarea>trail shoes</textarea>", "trail shoes", 1, kNotFound, false, 0},
      {"title", "<title>trail shoes</title>", "trail shoes", 1, kNotFound, false, 0},
      {"comment", "<!-- trail shoes --><!-- wp:paragraph -->", "trail shoes", 1, kNotFound, false, 0},
      {"comment_ending_at_once", "<!-->trail shoes", "trail shoes", 1, linked("<!-->", "trail shoes", ""),
          true, 1},
      {"processing_instruction", "<?php echo 'trail shoes'; ?>", "trail shoes", 1, kNotFound, false, 0},
      {"bogus_end_tag", "</ trail shoes>", "trail shoes", 1, kNotFound, false, 0},
      {"ignored_end_tag_merged_into_text", "<p>a</trail shoes>b</p>", "trail shoes", 1, kNotFound, false,
          0},
      {"select_option", "<select><option>trail shoes</option></select>", "trail shoes", 1, kNotFound,
          false, 0},
      {"inline_svg", "<svg><text>trail shoes</text></svg>", "trail shoes", 1, kNotFound, false, 0},
      {"template", "<template><p>trail shoes</p></template>", "trail shoes", 1, kNotFound, false, 0},
      {"noscript", "<noscript>trail shoes</noscript>", "trail shoes", 1, kNotFound, false, 0},
      {"across_a_tag", "<p>trail <b>shoes</b></p>", "trail shoes", 1, kNotFound, false, 0},
      {"inside_a_longer_word", "<p>trail shoesmith</p>", "trail shoes", 1, kNotFound, false, 0},
      {"stray_less_than_sign_is_text", "<p>a < b, trail shoes</p>", "trail shoes", 1,
          linked("<p>a < b, ", "trail shoes", "</p>"), true, 1},
      {"entity_before_the_phrase", "<p>caf&eacute; &amp; trail shoes</p>", "trail shoes", 1,
          linked("<p>caf&eacute; &amp; ", "trail shoes", "</p>"), true, 1},
      {"encoded_phrase_is_not_the_phrase", "<p>AT&amp;T</p>", "AT&T", 1,
          "Keyword 'AT&T' not found in content", false, 0},
      {"numbering_skips_links", "<a href=/x>trail shoes</a> trail shoes, trail shoes", "trail shoes", 2,
          linked("<a href=/x>trail shoes</a> trail shoes, ", "trail shoes", ""), true, 2},
      {"occurrence_beyond_the_free_ones", "<a href=/x>trail shoes</a> trail shoes, trail shoes",
          "trail shoes", 3, "Occurrence 3 not found (only 2 occurrences available)", false, 2},
      {"occurrence_zero", "<p>trail shoes</p>", "trail shoes", 0,
          "Occurrence 0 not found (only 1 occurrences available)", false, 1},
      {"non_overlapping", "<p>aa aa aa aa</p>", "aa aa", 2, linked("<p>aa aa ", "aa aa", "</p>"), true, 2},
      {"length_changing_lower_case", "<p>D\xC4\xB0Z ve diz</p>", "di\xCC\x87z", 1,
          linked("<p>", "D\xC4\xB0Z", " ve diz</p>"), true, 1},
      {"reconstructed_formatting", "<p><b>x<p>trail shoes", "trail shoes", 1,
          linked("<p><b>x<p>", "trail shoes", ""), true, 1},
      {"empty_keyword", "<p>x</p>", "", 1, "Keyword cannot be empty", false, 0},
      {"blank_keyword", "<p>a  b</p>", " \t", 1, "Keyword cannot be empty", false, 0},
      // Raw post content still holds what WordPress itself turns into markup: shortcodes, embeds and bare
      // addresses. A link there breaks the button or the embed, so only the prose around them is linkable;
      // headings never are.
      {"shortcode_attribute", "[button text=\"Buy trail shoes\"]\n<p>Our trail shoes last.</p>",
          "trail shoes", 1, linked("[button text=\"Buy trail shoes\"]\n<p>Our ", "trail shoes", " last.</p>"),
          true, 1},
      {"shortcode_attribute_only", "<p>[button text=\"Buy trail shoes\" url=\"/shop/\"]</p>", "trail shoes",
          1, kNotFound, false, 0},
      {"shortcode_attribute_with_markup_inside", "[note title=\"<b>x</b> trail shoes\"]", "trail shoes", 1,
          kNotFound, false, 0},
      {"shortcode_names", "[trail]Map[/trail] [trail/] [trail-map id=1]", "trail", 1, kTrailNotFound,
          false, 0},
      // What a shortcode makes of the content it encloses is its own: a button's link, a code listing, a caption.
      {"enclosed_by_a_link_shortcode", "[button url=\"/shop/\"]Buy trail shoes[/button]\n<p>Our trail shoes last.</p>",
          "trail shoes", 1,
          linked("[button url=\"/shop/\"]Buy trail shoes[/button]\n<p>Our ", "trail shoes", " last.</p>"), true, 1},
      {"enclosed_markup", "[caption id=\"c1\"]<img src=x> Our trail shoes[/caption]", "trail shoes", 1,
          kNotFound, false, 0},
      {"enclosed_paragraphs", "[code]<p>trail shoes</p>\n<p>trail shoes</p>[/code]", "trail shoes", 1,
          kNotFound, false, 0},
      // As WordPress reads it, the first close of the name ends the content; the rest is prose and a stray tag.
      {"enclosed_up_to_the_first_close", "[box][box]trail shoes[/box] trail shoes[/box]", "trail shoes", 1,
          linked("[box][box]trail shoes[/box] ", "trail shoes", "[/box]"), true, 1},
      {"closing_tag_in_other_letter_case", "[Box]trail shoes[/box]", "trail shoes", 1, kNotFound, false, 0},
      // WordPress closes at the first "[/box]" as written; an earlier "[/Box]" does not end its reach.
      {"first_close_of_each_spelling", "[box]x[/Box] trail shoes [/box] trail shoes", "trail shoes", 1,
          linked("[box]x[/Box] trail shoes [/box] ", "trail shoes", ""), true, 1},
      {"self_closing_tag_encloses_nothing", "[trail/] trail shoes [/trail]", "trail shoes", 1,
          linked("[trail/] ", "trail shoes", " [/trail]"), true, 1},
      {"other_name_does_not_close", "[box]x[/boxes] trail shoes", "trail shoes", 1,
          linked("[box]x[/boxes] ", "trail shoes", ""), true, 1},
      {"dotted_name", "[ux.banner label=\"trail shoes\"]<p>Our trail shoes last.</p>", "trail shoes", 1,
          linked("[ux.banner label=\"trail shoes\"]<p>Our ", "trail shoes", " last.</p>"), true, 1},
      {"colon_name", "<p>[ux:banner label=\"trail shoes\"]</p>", "trail shoes", 1, kNotFound, false, 0},
      {"name_before_a_no_break_space", "[banner\xC2\xA0label=\"trail shoes\"]", "trail shoes", 1, kNotFound,
          false, 0},
      {"name_before_an_nbsp_reference", "[banner&nbsp;label=\"trail shoes\"]", "trail shoes", 1, kNotFound,
          false, 0},
      {"name_of_any_script", "[b\xC3\xA4nner text=\"trail shoes\"]", "trail shoes", 1, kNotFound, false, 0},
      // WordPress matches a registered name where no word character follows it: "ux" in "[ux.banner]".
      {"dotted_name_closed_by_its_first_part", "[ux.banner]trail shoes[/ux]", "trail shoes", 1, kNotFound,
          false, 0},
      {"no_break_space_name_encloses", "[box\xC2\xA0x=1]trail shoes[/box]", "trail shoes", 1, kNotFound,
          false, 0},
      // A bracket may hold prose, but a name and a blank read as a shortcode with attributes all the same.
      {"bracketed_note_reads_as_a_shortcode", "<p>[Update: trail shoes are back]</p>", "trail shoes", 1,
          kNotFound, false, 0},
      {"bracket_opening_with_a_blank_is_prose", "<p>[ see trail shoes ]</p>", "trail shoes", 1,
          linked("<p>[ see ", "trail shoes", " ]</p>"), true, 1},
      {"bare_address_line", "Watch this:\n\nhttps://video.test/watch?v=trail\n\nOn the trail today.",
          "trail", 1, linked("Watch this:\n\nhttps://video.test/watch?v=trail\n\nOn the ", "trail", " today."),
          true, 1},
      {"embed_block",
          "<!-- wp:embed {\"url\":\"https://video.test/trail\"} -->\n<figure class=\"wp-block-embed\"><div "
          "class=\"wp-block-embed__wrapper\">\nhttps://video.test/trail\n</div></figure>\n<!-- /wp:embed -->",
          "trail", 1, kTrailNotFound, false, 0},
      {"embed_shortcode", "[embed]https://video.test/best-trail-shoes/[/embed]", "trail", 1,
          kTrailNotFound, false, 0},
      {"path_text", "<p>See \xE2\x80\xA6/best-trail-shoes/ for more.</p>", "trail", 1, kTrailNotFound,
          false, 0},
      {"host_and_path", "<p>Visit shop.test/trail-shoes or (www.trail.test).</p>", "trail", 1,
          kTrailNotFound, false, 0},
      {"no_break_space_ends_an_address", "<p>Our trail\xC2\xA0https://x.test/trail</p>", "trail", 1,
          linked("<p>Our ", "trail", "\xC2\xA0https://x.test/trail</p>"), true, 1},
      {"slash_between_words_is_prose", "<p>trail/road shoes</p>", "trail", 1,
          linked("<p>", "trail", "/road shoes</p>"), true, 1},
      {"heading_before_paragraph", "<h2 class=\"wp-block-heading\">Trail shoes</h2>\n<p>Our trail shoes last.</p>",
          "trail shoes", 1,
          linked("<h2 class=\"wp-block-heading\">Trail shoes</h2>\n<p>Our ", "trail shoes", " last.</p>"), true, 1},
      {"every_heading_level",
          "<h1>trail shoes</h1><h2>trail shoes</h2><h3>trail shoes</h3><h4>trail shoes</h4><h5><b>trail "
          "shoes</b></h5><H6>trail shoes</H6>",
          "trail shoes", 1, kNotFound, false, 0},
      {"link_in_a_heading", "<h2><a href=/x>trail shoes</a></h2>", "trail shoes", 1, kNotFound, false, 0},
      // Text a reader does not see, or reads as code, takes no link; the same text around it does.
      {"inline_code_beside_prose", "<p>Set <code>trail shoes</code> for trail shoes</p>", "trail shoes", 1,
          linked("<p>Set <code>trail shoes</code> for ", "trail shoes", "</p>"), true, 1},
      {"code_block", "<!-- wp:code -->\n<pre class=\"wp-block-code\"><code>trail shoes</code></pre>\n<!-- /wp:code -->",
          "trail shoes", 1, kNotFound, false, 0},
      {"preformatted_with_markup", "<PRE>our <b>trail shoes</b></PRE>", "trail shoes", 1, kNotFound, false, 0},
      {"keyboard_sample_variable", "<kbd>trail shoes</kbd> <samp>trail shoes</samp> <var>trail shoes</var>",
          "trail shoes", 1, kNotFound, false, 0},
      {"media_fallback",
          "<video src=x.mp4><p>trail shoes</p></video><audio>trail shoes</audio><canvas>trail shoes</canvas>"
          "<object data=x.pdf>trail shoes</object><iframe src=x>trail shoes</iframe>",
          "trail shoes", 1, kNotFound, false, 0},
      {"noscript_and_template", "<noscript><p>trail shoes</p></noscript><template>trail shoes</template>",
          "trail shoes", 1, kNotFound, false, 0},
      {"hidden_attribute", "<div hidden><p>trail shoes</p></div><p HIDDEN=\"until-found\">trail shoes</p>",
          "trail shoes", 1, kNotFound, false, 0},
      {"display_none", "<div style=\"color: red; DISPLAY : None !important\"><p>trail shoes</p></div>",
          "trail shoes", 1, kNotFound, false, 0},
      {"display_none_then_shown_text",
          "<span style='display:none'>trail shoes</span><p style=\"display: block\">trail shoes</p>", "trail shoes",
          1, linked("<span style='display:none'>trail shoes</span><p style=\"display: block\">", "trail shoes", "</p>"),
          true, 1},
      {"link_in_code_is_no_link_of_the_text", "<code><a href=/x>trail shoes</a></code>", "trail shoes", 1,
          kNotFound, false, 0},
  };
}

}  // namespace orvane::analyzer
