/*
 * Builds test data and checks nothing itself: rows that pair a post's raw content, and where it
 * differs the served form, with the exact outcome expected of placing one link. The address, the
 * opening tag and the fixed error texts are made once at program start, and the rows are put
 * together from them each time the table function is called. On a successful row the expected text
 * is spliced by a helper that wraps the phrase in the same opening tag, so a change to the link's
 * shape is made in one place. The nested div builder and the markup that defeats the parser are
 * not part of the table; they are there for tests that assemble their own content.
 */
#pragma once
// The inserter's table of hostile markup: a post's content as stored and as WordPress renders it, a
// keyword and an occurrence, and what a link placed there gives. Shared by the inserter's own test and by
// the test that runs preview and apply over the same rows.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "analyzer/link_inserter.hpp"

namespace orvane::analyzer {

// Being inline, this is one object shared by all test sources that include the header, and it is
// initialised before the strings defined further down. The address has no quote, ampersand or
// angle bracket, so it stands in an attribute without escaping and its spelling in the tag is the
// same as here. The .test domain is reserved and does not resolve publicly, so a row can't reach a
// real site.
inline const std::string kInsertCaseUrl = "https://site.test/trail";
// The address is written out again here instead of being joined from the constant above, so the
// two must be changed together: a test that passes the one and compares with the other would
// otherwise fail on its successful rows. The expected strings hold this tag byte for byte, which
// pins its exact shape: a lower-case name, double quotes, and href as the sole attribute. An
// inserter that added a rel or target attribute would need this constant changed.
inline const std::string kInsertCaseLink = "<a href=\"https://site.test/trail\">";

// An aggregate filled by position, so the order of the members is part of how the rows are
// written. Several neighbours are strings, and moving one would still compile while giving the
// rows another meaning. The first four members are the input, the next three the outcome, and the
// served form comes last, although it is input too, because only trailing members can be left out
// of a braced row.
struct InsertCase {
  // Points at a string literal, which lives as long as the program, so copying a row copies the
  // pointer and nothing has to be freed. It must not be null, because it is streamed as text when
  // a row is printed. The rows keep to letters and underscores, which are also the characters
  // gtest accepts in the name of a parameterised test.
  const char* name;
  // The link is placed in this text, and the expected result is this text again with the link
  // added, even when the served form decides whether and where it may go. It is stored unparsed,
  // with its block comments, shortcodes, entities and unclosed tags, since those are what the rows
  // exercise. Many rows repeat the keyword here, in places that take a link and in places that
  // don't.
  std::string content;   // the raw content
  // Plain text as a reader sees it, not markup: the keyword AT&T is expected to match content that
  // writes the ampersand as an entity. Letter case is ignored, and whole words are needed, so
  // "trail shoes" does not match inside "trail shoesmith". Lower-casing can change the length: one
  // row's keyword has five bytes and matches four bytes of content, so an offset in folded text is
  // not an offset in the content. An empty keyword, or one of blanks alone, is an error of its
  // own.
  std::string keyword;
  // Counts from 1, and counts just the places that can take a link. With the phrase standing once
  // inside a link and then twice in plain text, occurrence 2 is the third phrase in the content,
  // and occurrence 3 fails with "only 2 occurrences available". Zero is refused in the same words
  // and does not mean the first. Matches don't overlap: in "aa aa aa aa" the keyword "aa aa" has
  // its second occurrence at the third word, not at the second.
  std::uint32_t occurrence;
  // Compared as a whole, so on success it pins everything outside the link as well: line breaks,
  // block comments and odd markup have to come back unchanged. The wrapped words are the content's
  // own spelling, such as "Trail Shoes" for the keyword "trail shoes". On failure it holds the
  // complete message, including the keyword in its quotes, so a row also fixes which reason is
  // reported when several could apply.
  std::string expected;  // the new raw content, or the error text
  // Tells which of its two meanings the expected text has; without it an error message and a new
  // content could not be told apart. In the rows it is true exactly when the occurrence lies
  // between 1 and the count, which is a quick check on a new row. Take care with the order here: a
  // constant 0 or 1 and a bool convert to each other without a compiler error, so swapping this
  // value with the count goes unnoticed unless the count is 2 or more.
  bool ok;
  // The number of places that can take a link, not the number of times the phrase appears: the row
  // with the phrase at all six heading levels has 0. It does not depend on the occurrence asked
  // for, so a failing row can still have a count above zero, as when occurrence 3 is requested and
  // 2 are free. Text whose place in the raw content is uncertain counts as 0 too, which keeps the
  // count and the insertion in agreement.
  std::uint32_t count;   // count_insertable_occurrences
  // The default lets a row end after its count. Since empty stands for the same text, a row can't
  // use it for a post that shows nothing; the row whose single block is removed by a filter gives
  // one line break instead. This form settles what a reader sees: the raw text of a button
  // shortcode looks like prose, but served inside an anchor it is refused as already linked. Its
  // items may stand in another order than in the raw content, and its quotes may be typographic.
  std::string rendered = {};  // WordPress's rendered form of `content`; empty: the same text
};

// gtest finds this function through the namespace of its argument, so it has to stay in the same
// namespace as the struct and not move into the nested one below. Without it gtest would print a
// row as raw bytes, pointers included, which tells a reader nothing about the case that failed and
// can differ from run to run. It needs no gtest header, just an output stream, so this header can
// be included without one.
inline void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

namespace insert_cases {

// Gives the content expected after a successful insertion from its three parts. The parts joined
// without the link must be the row's content byte for byte, otherwise the row demands a change the
// inserter should not make. The middle part is written as the content writes it, with its capitals
// and entities, not as the keyword does. An empty first or last part is fine: a phrase that ends
// the content is followed by an empty string.
inline std::string linked(const std::string& before, const std::string& text, const std::string& after) {
  // Nothing is escaped or normalised, so the parts may hold unclosed or broken markup and come out
  // as they went in. With "Best " before, "Trail Shoes" as the text and " for you" after, the
  // result is "Best ", the opening tag, "Trail Shoes", the closing tag and " for you". A
  // lower-case closing tag is part of what the rows pin down.
  return before + kInsertCaseLink + text + "</a>" + after;
}

// Expected when no whole-word match stands in text that a reader sees: the phrase is in an
// attribute value, a comment or a processing instruction, is split by a tag between its two words,
// or is part of a longer word. A block that is in the raw content but missing from the served form
// ends here as well. The text is written out by hand, so rewording the inserter's message breaks
// these rows until it is changed here too.
inline const std::string kNotFound = "Keyword 'trail shoes' not found in content";
// Expected when the phrase is visible but stands inside an anchor, at any depth of bold or italic
// within it. An anchor without an address counts, and so does one that is never closed. The served
// form can lead here as well: a button shortcode whose label WordPress prints inside an anchor is
// refused with this text, although the raw content has no anchor. If another occurrence is free,
// that one takes the link and this message is not given.
inline const std::string kInLink = "Keyword 'trail shoes' is already inside an existing link";
// The same message for the one-word keyword, used mainly where "trail" is part of an address: an
// embed, a host with a path, or a shortened path after an ellipsis. A link there would break the
// address, so it is treated as if the word were not present. A slash alone does not make an
// address: in "trail/road shoes" the word is prose and takes the link.
inline const std::string kTrailNotFound = "Keyword 'trail' not found in content";
// Made by the inserter's own helper, so these rows check which error is chosen and not how it is
// worded. It stands for a phrase inside a quoted shortcode value, whether or not WordPress
// replaced the shortcode. What the page shows comes first, though: if the value is served inside
// an anchor the rows expect the existing-link message, and if it is served as plain text they
// expect the uncertain-place one. Text between an opening and a closing tag is not covered by it.
inline const std::string kInTag = shortcode_tag_error("trail shoes");
// With the one-word keyword the tag's own name can match too, as in [trail], [trail/] and
// [trail-map id=1], and a link there would destroy the shortcode. Bare values depend on their
// company: in [map trail zoom=3] the word is refused because a named attribute stands beside it,
// while in an unregistered [map trail] it is prose and takes the link.
inline const std::string kTrailInTag = shortcode_tag_error("trail");
inline const std::string kUncertain = uncertain_place_error("trail shoes");
// One message for many causes, so a row that expects it proves the refusal but not which rule
// caused it. It wins over the existing-link message: an anchor inside a heading or inside code is
// reported with this text, because removing that anchor would still not make the place linkable.
// Hidden text includes inline styles such as zero opacity or zero font size, a closed dialog and
// the hidden attribute. The two literals join into one string, so the blank at the end of the
// first is needed.
inline const std::string kNoLinkPlace =
    "Keyword 'trail shoes' stands only where no link is placed: in a heading, a caption, code, a script, a form field "
    "or text the page hides. Nothing was written.";
// Persian کتاب‌ها (books), its zero-width non-joiner inside the word, and کتاب (book).
inline const std::string kBooks = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xE2\x80\x8C\xD9\x87\xD8\xA7";
// These eight bytes are also the first eight of the fifteen in the longer word, so a plain byte
// search finds this word inside that one. The rows rely on it: in a paragraph holding the longer
// word, a blank and then this one, the match at byte 3 has to be rejected because a non-joiner
// follows, and the link goes to the match at byte 19. A word-boundary test that took the
// non-joiner for a separator would link half a word.
inline const std::string kBook = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8";

// `inner` inside `depth` nested div elements.
inline std::string nested_divs(std::size_t depth, const std::string& inner) {
  // The result has 11 bytes for each level, 5 to open and 6 to close, plus the inner text, and the
  // inner text begins at byte 5 times the depth. For depth 2 and "x" that makes 23 bytes with the
  // "x" at byte 10. Content that goes past the nesting bound therefore stays small and has a
  // predictable layout.
  std::string out;
  // The tags carry no attributes, and no blanks stand between them, so the inner text is the sole
  // text in the content and its depth is set by the argument alone. With a depth of 0 neither loop
  // runs and the inner text comes back as it is.
  for (std::size_t i = 0; i < depth; ++i) out += "<div>";
  // The inner part is added as markup, not escaped. The nesting test uses this to build its
  // expected result: it passes the phrase already wrapped in a link at the same depth and compares
  // that with what the inserter returned for the bare phrase.
  out += inner;
  // Closing exactly as many elements as were opened leaves whatever a caller appends outside the
  // nest. The nesting test depends on that when it puts a shallow paragraph after a deep part and
  // still expects no link, which shows that content past the bound is refused as a whole and not
  // just in its deep part.
  for (std::size_t i = 0; i < depth; ++i) out += "</div>";
  return out;
}

// Markup gumbo fails an assertion on (an svg "select" read as an HTML one), between two paragraphs.
inline const std::string kParserGivesUp =
    "<p>trail shoes</p><table><svg><select><foreignObject><template></template><table><p>trail shoes</p>";

}  // namespace insert_cases

// Every row, each with a name of its own.
inline std::vector<InsertCase> inserter_markup_cases() {
  using namespace insert_cases;
  // Each call builds the rows anew and copies them into the vector, so a caller should keep the
  // result instead of calling again for each row. For a new row, choose an unused name and check
  // that the three parts of a successful result add up to the content. In literals with hex
  // escapes mind the next character: an escape swallows all hex digits that follow, so text
  // starting with a digit or a letter from a to f needs a separate literal. The rows here continue
  // with other characters, such as the "l" of "label".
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
      {"script", "<script>var s = 'trail shoes';</script>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"script_end_tag_inside_a_double_escape",
          "<script><!--<script></script>trail shoes</script>--></script><p>trail shoes</p>", "trail shoes",
          1,
          linked("<script><!--<script></script>trail shoes</script>--></script><p>", "trail shoes", "</p>"),
          true, 1},
      {"style", "<style>.trail shoes { }</style>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"textarea", "<textarea>trail shoes</textarea>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"title", "<title>trail shoes</title>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"comment", "<!-- trail shoes --><!-- wp:paragraph -->", "trail shoes", 1, kNotFound, false, 0},
      {"comment_ending_at_once", "<!-->trail shoes", "trail shoes", 1, linked("<!-->", "trail shoes", ""),
          true, 1},
      {"comment_ended_by_a_bang_before_a_later_close", "<!-- x --!><p>trail shoes</p><!-- y --> <p>z --!></p>",
          "trail shoes", 1, linked("<!-- x --!><p>", "trail shoes", "</p><!-- y --> <p>z --!></p>"), true, 1},
      {"processing_instruction", "<?php echo 'trail shoes'; ?>", "trail shoes", 1, kNotFound, false, 0},
      {"bogus_end_tag", "</ trail shoes>", "trail shoes", 1, kNotFound, false, 0},
      {"ignored_end_tag_merged_into_text", "<p>a</trail shoes>b</p>", "trail shoes", 1, kNotFound, false,
          0},
      {"select_option", "<select><option>trail shoes</option></select>", "trail shoes", 1, kNoLinkPlace,
          false, 0},
      {"inline_svg", "<svg><text>trail shoes</text></svg>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"template", "<template><p>trail shoes</p></template>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"noscript", "<noscript>trail shoes</noscript>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"across_a_tag", "<p>trail <b>shoes</b></p>", "trail shoes", 1, kNotFound, false, 0},
      {"inside_a_longer_word", "<p>trail shoesmith</p>", "trail shoes", 1, kNotFound, false, 0},
      {"stray_less_than_sign_is_text", "<p>a < b, trail shoes</p>", "trail shoes", 1,
          linked("<p>a < b, ", "trail shoes", "</p>"), true, 1},
      {"entity_before_the_phrase", "<p>caf&eacute; &amp; trail shoes</p>", "trail shoes", 1,
          linked("<p>caf&eacute; &amp; ", "trail shoes", "</p>"), true, 1},
      // A reader sees "AT&T": the link wraps the phrase as the content writes it.
      {"encoded_phrase_is_the_phrase", "<p>AT&amp;T</p>", "AT&T", 1, linked("<p>", "AT&amp;T", "</p>"), true, 1},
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
      // The zero-width non-joiner belongs to the word it stands in.
      {"non_joiner_inside_the_keyword", "<p>" + kBook + " " + kBooks + "</p>", kBooks, 1,
          linked("<p>" + kBook + " ", kBooks, "</p>"), true, 1},
      {"no_match_in_front_of_a_non_joiner", "<p>" + kBooks + " " + kBook + "</p>", kBook, 1,
          linked("<p>" + kBooks + " ", kBook, "</p>"), true, 1},
      {"blank_keyword", "<p>a  b</p>", " \t", 1, "Keyword cannot be empty", false, 0},
      // Raw post content holds what WordPress itself turns into markup: shortcodes, embeds and bare addresses.
      // A bracket tag is a shortcode where WordPress replaced it (`rendered`); a link in its tag breaks it, and
      // where WordPress shows what it encloses decides whether that text takes a link. Headings never do.
      {"shortcode_attribute", "[button text=\"Buy trail shoes\"]\n<p>Our trail shoes last.</p>",
          "trail shoes", 1, linked("[button text=\"Buy trail shoes\"]\n<p>Our ", "trail shoes", " last.</p>"),
          true, 1, "<a class=\"button\" href=\"/shop/\">Buy trail shoes</a>\n<p>Our trail shoes last.</p>"},
      {"shortcode_attribute_only", "<p>[button text=\"Buy trail shoes\" url=\"/shop/\"]</p>", "trail shoes",
          1, kInLink, false, 0, "<p><a class=\"button\" href=\"/shop/\">Buy trail shoes</a></p>"},
      {"shortcode_attribute_with_markup_inside", "[note title=\"<b>x</b> trail shoes\"]", "trail shoes", 1,
          kInTag, false, 0, "<aside class=\"note\" title=\"x trail shoes\"></aside>"},
      {"shortcode_names", "[trail]Map[/trail] [trail/] [trail-map id=1]", "trail", 1, kTrailInTag,
          false, 0, "<div class=\"map\">Map</div> <div class=\"map\"></div> <div id=\"map-1\"></div>"},
      // A tag WordPress would read as a shortcode with attributes is one, registered or not: its quoted value
      // ends at the link's own quotes. What an unregistered one encloses is shown as prose.
      {"unregistered_shortcode_attribute_value", "<p>[button text=\"Buy trail shoes today\"]</p>", "trail shoes", 1,
          kInTag, false, 0},
      {"unregistered_shortcode_single_quoted_value", "<p>[button text='Buy trail shoes' /]</p>", "trail shoes", 1,
          kInTag, false, 0},
      {"unregistered_shortcode_unquoted_value", "<p>[map area=trail]</p> <p>[map trail]</p>", "trail", 1,
          linked("<p>[map area=trail]</p> <p>[map ", "trail", "]</p>"), true, 1},
      {"unregistered_shortcode_positional_value_beside_a_named_one", "<p>[map trail zoom=3]</p>", "trail", 1,
          kTrailInTag, false, 0},
      {"unregistered_shortcode_encloses_prose", "[box id=\"1\"]Our trail shoes last.[/box]", "trail shoes", 1,
          linked("[box id=\"1\"]Our ", "trail shoes", " last.[/box]"), true, 1},
      {"escaped_unregistered_shortcode_is_text", "<p>[[button text=\"trail shoes\"]]</p>", "trail shoes", 1,
          linked("<p>[[button text=\"", "trail shoes", "\"]]</p>"), true, 1},
      // A word beside a bracket is a word, and an address ends at a ']' it did not open.
      {"word_after_a_shortcode_with_an_address_value", "[col link=\"/shoes/\"]Trail shoes for every trail.[/col]",
          "trail shoes", 1, linked("[col link=\"/shoes/\"]", "Trail shoes", " for every trail.[/col]"), true, 1},
      {"markdown_link_text", "<p>[trail shoes](https://x.test/shoes) for runners</p>", "trail shoes", 1,
          linked("<p>[", "trail shoes", "](https://x.test/shoes) for runners</p>"), true, 1},
      {"address_over_its_own_brackets", "<p>See http://[::1]/trail or https://x.test/?a[]=trail&b[trail]=1 on trail</p>",
          "trail", 1, linked("<p>See http://[::1]/trail or https://x.test/?a[]=trail&b[trail]=1 on ", "trail", "</p>"),
          true, 1},
      // What a shortcode makes of the content it encloses is its own: body text, a button's link, a code
      // listing, a caption.
      {"enclosed_by_a_link_shortcode", "[button url=\"/shop/\"]Buy trail shoes[/button]\n<p>Our trail shoes last.</p>",
          "trail shoes", 1,
          linked("[button url=\"/shop/\"]Buy trail shoes[/button]\n<p>Our ", "trail shoes", " last.</p>"), true, 1,
          "<a class=\"button\" href=\"/shop/\">Buy trail shoes</a>\n<p>Our trail shoes last.</p>"},
      {"link_wrapper", "[button url=\"/shop/\"]trail shoes[/button]", "trail shoes", 1, kInLink, false, 0,
          "<a class=\"button\" href=\"/shop/\">trail shoes</a>"},
      {"code_wrapper", "[code]trail shoes[/code]", "trail shoes", 1, kNoLinkPlace, false, 0,
          "<pre class=\"code\"><code>trail shoes</code></pre>"},
      {"builder_row_column_text",
          "[vc_row][vc_column][vc_column_text]<p>Our trail shoes last.</p>[/vc_column_text][/vc_column][/vc_row]",
          "trail shoes", 1,
          linked("[vc_row][vc_column][vc_column_text]<p>Our ", "trail shoes",
                 " last.</p>[/vc_column_text][/vc_column][/vc_row]"),
          true, 1,
          "<div class=\"vc_row wpb_row\"><div class=\"wpb_column\"><div class=\"wpb_text_column\"><p>Our trail shoes "
          "last.</p></div></div></div>"},
      {"nested_builder_sections",
          "[et_pb_section][et_pb_row][et_pb_column type=\"4_4\"][et_pb_text]\n<p>Best trail shoes.</p>\n"
          "[/et_pb_text][/et_pb_column][/et_pb_row][/et_pb_section]",
          "trail shoes", 1,
          linked("[et_pb_section][et_pb_row][et_pb_column type=\"4_4\"][et_pb_text]\n<p>Best ", "trail shoes",
                 ".</p>\n[/et_pb_text][/et_pb_column][/et_pb_row][/et_pb_section]"),
          true, 1,
          "<div class=\"et_pb_section\"><div class=\"et_pb_row\"><div class=\"et_pb_column et_pb_column_4_4\"><div "
          "class=\"et_pb_text\">\n<p>Best trail shoes.</p>\n</div></div></div></div>"},
      {"theme_columns",
          "[one_half]<p>Light trail shoes.</p>[/one_half][one_half_last]<p>Warm trail shoes.</p>[/one_half_last]",
          "trail shoes", 2,
          linked("[one_half]<p>Light trail shoes.</p>[/one_half][one_half_last]<p>Warm ", "trail shoes",
                 ".</p>[/one_half_last]"),
          true, 2,
          "<div class=\"one_half\"><p>Light trail shoes.</p></div><div class=\"one_half last\"><p>Warm trail "
          "shoes.</p></div>"},
      {"tabs", "[tabs][tab title=\"Shoes\"]Our trail shoes last.[/tab][tab title=\"Care\"]Clean them.[/tab][/tabs]",
          "trail shoes", 1,
          linked("[tabs][tab title=\"Shoes\"]Our ", "trail shoes",
                 " last.[/tab][tab title=\"Care\"]Clean them.[/tab][/tabs]"),
          true, 1,
          "<div class=\"tabs\"><ul><li>Shoes</li><li>Care</li></ul><div class=\"tab\">Our trail shoes last.</div>"
          "<div class=\"tab\">Clean them.</div></div>"},
      // The text WordPress shows has no place in the raw content, or none that is certain.
      {"text_made_from_an_attribute", "[note text=\"Our trail shoes last.\"]", "trail shoes", 1,
          uncertain_place_error("trail shoes"), false, 0, "<p class=\"note\">Our trail shoes last.</p>"},
      {"text_made_from_an_attribute_in_capitals", "[note text=\"Our Trail Shoes last.\"]", "trail shoes", 1,
          uncertain_place_error("trail shoes"), false, 0, "<p class=\"note\">Our Trail Shoes last.</p>"},
      // A rendered occurrence that no raw one answers to (an attribute, a dynamic block) takes no link and
      // leaves the others alone.
      {"wrapped_text_beside_attribute_made_text", "[box]<p>Our trail shoes</p>[/box][note text=\"trail shoes\"]",
          "trail shoes", 1, linked("[box]<p>Our ", "trail shoes", "</p>[/box][note text=\"trail shoes\"]"), true, 1,
          "<div class=\"box\"><p>Our trail shoes</p></div><p class=\"note\">trail shoes</p>"},
      {"dynamic_block_beside_wrapped_text",
          "<!-- wp:latest-posts /-->\n[box]<p>Our trail shoes last.</p>[/box]", "trail shoes", 1,
          linked("<!-- wp:latest-posts /-->\n[box]<p>Our ", "trail shoes", " last.</p>[/box]"), true, 1,
          "<ul class=\"wp-block-latest-posts\"><li><a href=\"/t/\">Trail shoes</a></li><li>trail shoes "
          "sale</li></ul>\n<div class=\"box\"><p>Our trail shoes last.</p></div>"},
      // A shortcode may show its content's items in another order (reversed, shuffled on every request): a
      // raw occurrence answers to the rendered one its own words around it match, never to the one at its
      // index, and where the words around it are the same elsewhere its place is not certain.
      {"reversed_items",
          "[reverse][button url=\"/shop/\"]Buy trail shoes[/button]\n\n<p>Our trail shoes last.</p>[/reverse]",
          "trail shoes", 1,
          linked("[reverse][button url=\"/shop/\"]Buy trail shoes[/button]\n\n<p>Our ", "trail shoes",
                 " last.</p>[/reverse]"),
          true, 1,
          "<div class=\"reverse\"><p>Our trail shoes last.</p>\n\n<a class=\"button\" href=\"/shop/\">Buy trail "
          "shoes</a></div>"},
      {"reversed_items_prose_first",
          "[reverse]<p>Our trail shoes last.</p>\n\n[button url=\"/shop/\"]Buy trail shoes[/button]\n\n[code]Set trail "
          "shoes here[/code][/reverse]",
          "trail shoes", 1,
          linked("[reverse]<p>Our ", "trail shoes",
                 " last.</p>\n\n[button url=\"/shop/\"]Buy trail shoes[/button]\n\n[code]Set trail shoes here[/code][/reverse]"),
          true, 1,
          "<div class=\"reverse\"><pre><code>Set trail shoes here</code></pre>\n\n<a class=\"button\" href=\"/shop/\">Buy "
          "trail shoes</a>\n\n<p>Our trail shoes last.</p></div>"},
      {"reversed_items_of_the_same_words",
          "[reverse][button url=\"/shop/\"]trail shoes[/button]\n\n<p>trail shoes</p>[/reverse]", "trail shoes", 1,
          uncertain_place_error("trail shoes"), false, 0,
          "<div class=\"reverse\"><p>trail shoes</p>\n\n<a class=\"button\" href=\"/shop/\">trail shoes</a></div>"},
      {"shuffled_items_around_link_and_code",
          "[shuffle][code]Set trail shoes here[/code]\n\n<p>Our trail shoes last.</p>\n\n[button url=\"/shop/\"]Buy "
          "trail shoes[/button][/shuffle]",
          "trail shoes", 1,
          linked("[shuffle][code]Set trail shoes here[/code]\n\n<p>Our ", "trail shoes",
                 " last.</p>\n\n[button url=\"/shop/\"]Buy trail shoes[/button][/shuffle]"),
          true, 1,
          "<div class=\"shuffle\"><a class=\"button\" href=\"/shop/\">Buy trail shoes</a>\n\n<pre><code>Set trail "
          "shoes here</code></pre>\n\n<p>Our trail shoes last.</p></div>"},
      {"shuffled_link_item_before_prose_of_its_words",
          "[shuffle][button url=\"/shop/\"]Our trail shoes last.[/button]\n\n<p>Our trail shoes last.</p>[/shuffle]",
          "trail shoes", 1, uncertain_place_error("trail shoes"), false, 0,
          "<div class=\"shuffle\"><p>Our trail shoes last.</p>\n\n<a class=\"button\" href=\"/shop/\">Our trail "
          "shoes last.</a></div>"},
      // A shortcode that drops its content and prints an attribute of the same words: the words WordPress
      // shows are the attribute's, and the content takes no link.
      {"attribute_printed_in_place_of_the_content",
          "[teaser text=\"Our trail shoes last.\"]Our trail shoes last.[/teaser]", "trail shoes", 1,
          uncertain_place_error("trail shoes"), false, 0, "<p class=\"teaser\">Our trail shoes last.</p>"},
      {"attribute_printed_beside_prose",
          "[teaser text=\"Best trail shoes\"]Best trail shoes[/teaser]<p>Our trail shoes last.</p>", "trail shoes", 1,
          linked("[teaser text=\"Best trail shoes\"]Best trail shoes[/teaser]<p>Our ", "trail shoes", " last.</p>"),
          true, 1, "<p class=\"teaser\">Best trail shoes</p><p>Our trail shoes last.</p>"},
      {"uncertain_pairing_keeps_what_the_raw_content_tells",
          "[box]<p>trail shoes</p>[/box][note text=\"trail shoes\"]<p>Our trail shoes last.</p>", "trail shoes", 1,
          linked("[box]<p>trail shoes</p>[/box][note text=\"trail shoes\"]<p>Our ", "trail shoes", " last.</p>"),
          true, 1,
          "<div class=\"box\"><p>trail shoes</p></div><p class=\"note\">trail shoes</p><p>Our trail shoes last.</p>"},
      // WordPress writes quotes typographically in the rendered form: in their plain spelling the words still
      // compare and place the first paragraph; the wrapped one repeats its words but the one of its own.
      {"typographic_quotes_in_the_rendered_form", "<p>Don't stop now.</p>[box]<p>Don't stop.</p>[/box]", "don't", 1,
          linked("<p>", "Don't", " stop now.</p>[box]<p>Don't stop.</p>[/box]"), true, 1,
          "<p>Don&#8217;t stop now.</p><div class=\"box\"><p>Don&#8217;t stop.</p></div>"},
      // Word for word the same twice: which paragraph is which, the words cannot tell.
      {"typographic_quotes_repeated_word_for_word", "<p>Don't stop.</p>[box]<p>Don't stop.</p>[/box]", "don't", 1,
          uncertain_place_error("don't"), false, 0,
          "<p>Don&#8217;t stop.</p><div class=\"box\"><p>Don&#8217;t stop.</p></div>"},
      // Words are compared in one spelling: "2x4" is served as "2&#215;4", and still places the text it stands in.
      // The keyword's own words place nothing: the second paragraph has no place of its own.
      {"typographic_times_sign_in_the_rendered_form", "[box]<p>2x4 trail shoes</p>[/box]<p>trail shoes</p>",
          "trail shoes", 1, linked("[box]<p>2x4 ", "trail shoes", "</p>[/box]<p>trail shoes</p>"), true, 1,
          "<div class=\"box\"><p>2&#215;4 trail shoes</p></div><p>trail shoes</p>"},
      // Blocks: a render_block filter may drop one (a block-visibility plugin), a dynamic block may show its text
      // as a code listing or inside a card's link. Standing outside every shortcode tells nothing: a link goes
      // only where the words around it place it, and the visible occurrence still takes it. Words that stand in
      // the same order in both forms, with no shortcode tag among them, answer to each other in that order.
      {"block_removed_by_a_filter_before_a_visible_occurrence",
          "<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p class=\"members-only\">Members save on trail "
          "shoes.</p>\n<!-- /wp:paragraph -->\n\n<!-- wp:paragraph -->\n<p>Our trail shoes last.</p>\n<!-- "
          "/wp:paragraph -->",
          "trail shoes", 1,
          linked("<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p class=\"members-only\">Members save on "
                 "trail shoes.</p>\n<!-- /wp:paragraph -->\n\n<!-- wp:paragraph -->\n<p>Our ",
                 "trail shoes", " last.</p>\n<!-- /wp:paragraph -->"),
          true, 1, "\n\n\n<p>Our trail shoes last.</p>\n"},
      {"block_removed_by_a_filter_repeating_the_visible_words",
          "<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p>Our trail shoes last.</p>\n<!-- /wp:paragraph "
          "-->\n<!-- wp:paragraph -->\n<p>Our trail shoes last. Sizes run small.</p>\n<!-- /wp:paragraph -->",
          "trail shoes", 1,
          linked("<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p>Our trail shoes last.</p>\n<!-- "
                 "/wp:paragraph -->\n<!-- wp:paragraph -->\n<p>Our ",
                 "trail shoes", " last. Sizes run small.</p>\n<!-- /wp:paragraph -->"),
          true, 1, "\n\n<p>Our trail shoes last. Sizes run small.</p>\n"},
      {"block_removed_by_a_filter_alone",
          "<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p>Members save on trail shoes.</p>\n<!-- "
          "/wp:paragraph -->",
          "trail shoes", 1, kNotFound, false, 0, "\n"},
      {"dynamic_block_shown_as_code_with_the_words_repeated",
          "<!-- wp:acme/snippet -->\n<div class=\"wp-block-acme-snippet\">trail shoes</div>\n<!-- /wp:acme/snippet "
          "-->\n<p>Our trail shoes last.</p>",
          "trail shoes", 1,
          linked("<!-- wp:acme/snippet -->\n<div class=\"wp-block-acme-snippet\">trail shoes</div>\n<!-- "
                 "/wp:acme/snippet -->\n<p>Our ",
                 "trail shoes", " last.</p>"),
          true, 1,
          "<pre class=\"wp-block-acme-snippet\"><code>trail shoes</code></pre>\n<p>Our trail shoes last.</p>"},
      {"dynamic_block_shown_as_code_beside_the_same_words",
          "<!-- wp:acme/snippet -->\n<div class=\"wp-block-acme-snippet\">Use trail shoes</div>\n<!-- "
          "/wp:acme/snippet -->\n<p>Use trail shoes</p>",
          "trail shoes", 1,
          linked("<!-- wp:acme/snippet -->\n<div class=\"wp-block-acme-snippet\">Use trail shoes</div>\n<!-- "
                 "/wp:acme/snippet -->\n<p>Use ",
                 "trail shoes", "</p>"),
          true, 1,
          "<pre class=\"wp-block-acme-snippet\"><code>Use trail shoes</code></pre>\n<p>Use trail shoes</p>"},
      {"dynamic_block_shown_inside_a_link_with_the_words_repeated",
          "<!-- wp:acme/card {\"id\":7} -->\n<div class=\"wp-block-acme-card\">Read about trail shoes</div>\n<!-- "
          "/wp:acme/card -->\n<p>Read about trail shoes today.</p>",
          "trail shoes", 1,
          linked("<!-- wp:acme/card {\"id\":7} -->\n<div class=\"wp-block-acme-card\">Read about trail "
                 "shoes</div>\n<!-- /wp:acme/card -->\n<p>Read about ",
                 "trail shoes", " today.</p>"),
          true, 1,
          "<a class=\"wp-block-acme-card\" href=\"/guide/\"><div>Read about trail shoes</div></a>\n<p>Read about trail "
          "shoes today.</p>"},
      {"dynamic_block_shown_inside_a_link_beside_the_same_words",
          "<!-- wp:acme/card {\"id\":7} -->\n<div class=\"wp-block-acme-card\">Read about trail shoes</div>\n<!-- "
          "/wp:acme/card -->\n<p>Read about trail shoes</p>",
          "trail shoes", 1,
          linked("<!-- wp:acme/card {\"id\":7} -->\n<div class=\"wp-block-acme-card\">Read about trail "
                 "shoes</div>\n<!-- /wp:acme/card -->\n<p>Read about ",
                 "trail shoes", "</p>"),
          true, 1,
          "<a class=\"wp-block-acme-card\" href=\"/guide/\"><div>Read about trail shoes</div></a>\n<p>Read about trail "
          "shoes</p>"},
      // A block whose words all recur is placed as a whole between its neighbours (a label beside a dynamic
      // block's output), or word for word between them (list items, equal paragraphs, the first taking the link).
      {"label_beside_a_dynamic_block",
          "<!-- wp:paragraph -->\n<p>Padding preset: 4</p>\n<!-- /wp:paragraph -->\n<!-- wp:archives /-->\n"
          "<!-- wp:paragraph -->\n<p>Margin preset: 4</p>\n<!-- /wp:paragraph -->\n<!-- wp:archives /-->",
          "padding preset", 1,
          "<!-- wp:paragraph -->\n<p>" + kInsertCaseLink + "Padding preset</a>: 4</p>\n<!-- /wp:paragraph -->\n"
          "<!-- wp:archives /-->\n<!-- wp:paragraph -->\n<p>Margin preset: 4</p>\n<!-- /wp:paragraph -->\n"
          "<!-- wp:archives /-->",
          true, 1,
          "\n<p>Padding preset: 4</p>\n<ul class=\"wp-block-archives\"><li><a href=\"/2026/12/\">December 2026</a></li>"
          "</ul>\n<p>Margin preset: 4</p>\n<ul class=\"wp-block-archives\"><li><a href=\"/2026/12/\">December "
          "2026</a></li></ul>"},
      {"list_item_of_the_keyword_alone",
          "<!-- wp:list -->\n<ul><!-- wp:list-item -->\n<li>Rain jackets</li>\n<!-- /wp:list-item -->\n"
          "<!-- wp:list-item -->\n<li>Trail shoes</li>\n<!-- /wp:list-item --></ul>\n<!-- /wp:list -->",
          "trail shoes", 1,
          linked("<!-- wp:list -->\n<ul><!-- wp:list-item -->\n<li>Rain jackets</li>\n<!-- /wp:list-item -->\n"
                 "<!-- wp:list-item -->\n<li>",
                 "Trail shoes", "</li>\n<!-- /wp:list-item --></ul>\n<!-- /wp:list -->"),
          true, 1, "\n<ul>\n<li>Rain jackets</li>\n\n<li>Trail shoes</li>\n</ul>\n"},
      {"equal_paragraph_blocks",
          "<!-- wp:paragraph -->\n<p>Our trail shoes last.</p>\n<!-- /wp:paragraph -->\n"
          "<!-- wp:paragraph -->\n<p>Our trail shoes last.</p>\n<!-- /wp:paragraph -->",
          "trail shoes", 1,
          linked("<!-- wp:paragraph -->\n<p>Our ", "trail shoes",
                 " last.</p>\n<!-- /wp:paragraph -->\n<!-- wp:paragraph -->\n<p>Our trail shoes last.</p>\n"
                 "<!-- /wp:paragraph -->"),
          true, 2, "\n<p>Our trail shoes last.</p>\n\n<p>Our trail shoes last.</p>\n"},
      // A shortcode is judged where it stands, never by how often the page prints its name.
      {"content_dropped_beside_a_shortcode_printing_the_keyword", "[members]trail shoes[/members]\n[cta]",
          "trail shoes", 1, uncertain_place_error("trail shoes"), false, 0, "\n<p class=\"cta\">trail shoes</p>"},
      {"content_dropped_beside_a_shortcode_printing_the_keyword_in_capitals", "[members]Trail Shoes[/members]\n[cta]",
          "trail shoes", 1, uncertain_place_error("trail shoes"), false, 0, "\n<p class=\"cta\">Trail Shoes</p>"},
      {"shortcode_printing_its_own_tag_beside_its_content",
          "<p>Intro to grip.</p>\n[demo]trail shoes[/demo]\n<p>Our trail shoes last.</p>", "trail shoes", 1,
          linked("<p>Intro to grip.</p>\n[demo]trail shoes[/demo]\n<p>Our ", "trail shoes", " last.</p>"), true, 1,
          "<p>Intro to grip.</p>\n<a class=\"demo\" href=\"/shop/\">trail shoes</a> <code>[demo]</code>\n<p>Our trail "
          "shoes last.</p>"},
      {"shortcode_printing_another_usage_line",
          "[usage of=\"button\"]\n[button url=\"/shop/\"]trail shoes[/button]\n<p>Our trail shoes last.</p>",
          "trail shoes", 1,
          linked("[usage of=\"button\"]\n[button url=\"/shop/\"]trail shoes[/button]\n<p>Our ", "trail shoes",
                 " last.</p>"),
          true, 1,
          "<p>Write [button url=\"/shop/\"]trail shoes[/button] for a button.</p>\n<a class=\"button\" "
          "href=\"/shop/\">trail shoes</a>\n<p>Our trail shoes last.</p>"},
      {"escaped_tag_beside_the_real_one", "<p>[[box]] shows</p>\n[box]trail shoes[/box]\n<p>Our trail shoes last.</p>",
          "trail shoes", 1,
          linked("<p>[[box]] shows</p>\n[box]trail shoes[/box]\n<p>Our ", "trail shoes", " last.</p>"), true, 1,
          "<p>[box] shows</p>\n<pre>trail shoes</pre>\n<p>Our trail shoes last.</p>"},
      {"caption", "[caption id=\"c1\"]<img src=x> Our trail shoes[/caption]", "trail shoes", 1, kNoLinkPlace, false, 0,
          "<figure id=\"c1\" class=\"wp-caption\"><img src=x><figcaption class=\"wp-caption-text\">Our trail "
          "shoes</figcaption></figure>"},
      {"caption_rendered_as_a_paragraph", "[wp_caption id=\"c1\"]<img src=x> Our trail shoes[/wp_caption]",
          "trail shoes", 1, kNoLinkPlace, false, 0,
          "<div id=\"c1\" class=\"wp-caption\"><img src=x><p class=\"wp-caption-text\">Our trail shoes</p></div>"},
      {"figcaption", "<figure><img src=x><figcaption>Our trail shoes</figcaption></figure><figcaption>trail "
          "shoes</figcaption>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"enclosed_paragraphs", "[code]<p>trail shoes</p>\n<p>trail shoes</p>[/code]", "trail shoes", 1,
          kNoLinkPlace, false, 0,
          "<pre><code>&lt;p&gt;trail shoes&lt;/p&gt;\n&lt;p&gt;trail shoes&lt;/p&gt;</code></pre>"},
      // As WordPress reads it, the first close of the exact name ends the content; the rest is prose.
      {"enclosed_up_to_the_first_close", "[box][box]trail shoes[/box] Our trail shoes[/box]", "trail shoes", 1,
          linked("[box][box]trail shoes[/box] Our ", "trail shoes", "[/box]"), true, 1,
          "<pre>[box]trail shoes</pre> Our trail shoes[/box]"},
      {"closing_tag_in_other_letter_case", "[Box]trail shoes[/box]", "trail shoes", 1,
          linked("[Box]", "trail shoes", "[/box]"), true, 1, "<pre></pre>trail shoes[/box]"},
      {"first_close_of_each_spelling", "[box]x[/Box] trail shoes [/box] Our trail shoes", "trail shoes", 1,
          linked("[box]x[/Box] trail shoes [/box] Our ", "trail shoes", ""), true, 1,
          "<pre>x[/Box] trail shoes </pre> Our trail shoes"},
      {"self_closing_tag_encloses_nothing", "[trail/] Our trail shoes [/trail]", "trail shoes", 1,
          linked("[trail/] Our ", "trail shoes", " [/trail]"), true, 1,
          "<span class=\"trail\"></span> Our trail shoes [/trail]"},
      {"other_name_does_not_close", "[box]x[/boxes] trail shoes", "trail shoes", 1,
          linked("[box]x[/boxes] ", "trail shoes", ""), true, 1, "<pre></pre>x[/boxes] trail shoes"},
      {"dotted_name", "[ux.banner label=\"trail shoes\"]<p>Our trail shoes last.</p>", "trail shoes", 1,
          linked("[ux.banner label=\"trail shoes\"]<p>Our ", "trail shoes", " last.</p>"), true, 1,
          "<div class=\"banner\"><h3>trail shoes</h3></div><p>Our trail shoes last.</p>"},
      {"colon_name", "<p>[ux:banner label=\"trail shoes\"]</p>", "trail shoes", 1, kInTag, false, 0,
          "<p><div class=\"banner\" title=\"trail shoes\"></div></p>"},
      {"name_before_a_no_break_space", "[banner\xC2\xA0label=\"trail shoes\"]", "trail shoes", 1, kInTag,
          false, 0, "<div class=\"banner\"></div>"},
      {"name_before_an_nbsp_reference", "[banner&nbsp;label=\"trail shoes\"]", "trail shoes", 1, kInTag,
          false, 0, "<div class=\"banner\"></div>"},
      {"name_of_any_script", "[b\xC3\xA4nner text=\"trail shoes\"]", "trail shoes", 1, kInTag, false, 0,
          "<div class=\"banner\"></div>"},
      // The same tags where no shortcode of theirs is registered: WordPress would read the attribute all the same.
      {"unregistered_name_before_a_no_break_space", "<p>[banner\xC2\xA0label=\"trail shoes\"]</p>", "trail shoes", 1,
          kInTag, false, 0},
      {"unregistered_name_before_a_zero_width_space", "<p>[banner\xE2\x80\x8Blabel=\"trail shoes\"]</p>",
          "trail shoes", 1, kInTag, false, 0},
      // WordPress matches a registered name where no word character follows it: "ux" in "[ux.banner]".
      {"dotted_name_closed_by_its_first_part", "[ux.banner]trail shoes[/ux]", "trail shoes", 1, kNoLinkPlace,
          false, 0, "<pre>trail shoes</pre>"},
      {"no_break_space_name_encloses", "[box\xC2\xA0x=1]trail shoes[/box]", "trail shoes", 1, kNoLinkPlace,
          false, 0, "<pre>trail shoes</pre>"},
      {"escaped_tag_is_text", "[[box]] shows trail shoes [box]trail shoes[/box]", "trail shoes", 1,
          linked("[[box]] shows ", "trail shoes", " [box]trail shoes[/box]"), true, 1,
          "[box] shows trail shoes <pre>trail shoes</pre>"},
      // Brackets WordPress left alone are prose, and never reach to a later ']'.
      {"bracketed_note_is_prose", "<p>[Update: trail shoes are back]</p>", "trail shoes", 1,
          linked("<p>[Update: ", "trail shoes", " are back]</p>"), true, 1},
      {"bracketed_editorial_note", "<p>These [sic] trail shoes last.</p>", "trail shoes", 1,
          linked("<p>These [sic] ", "trail shoes", " last.</p>"), true, 1, "<p>These [sic] trail shoes last.</p>"},
      {"unbalanced_bracket_before_a_block_comment",
          "<!-- wp:paragraph -->\n<p>On [0, 1) the trail shoes fit.</p>\n<!-- /wp:paragraph -->\n"
          "<!-- wp:gallery {\"ids\":[1,2]} -->\n<figure class=\"wp-block-gallery\"></figure>\n<!-- /wp:gallery -->",
          "trail shoes", 1,
          linked("<!-- wp:paragraph -->\n<p>On [0, 1) the ", "trail shoes",
                 " fit.</p>\n<!-- /wp:paragraph -->\n<!-- wp:gallery {\"ids\":[1,2]} -->\n<figure "
                 "class=\"wp-block-gallery\"></figure>\n<!-- /wp:gallery -->"),
          true, 1, "\n<p>On [0, 1) the trail shoes fit.</p>\n\n\n<figure class=\"wp-block-gallery\"></figure>\n"},
      {"bracketed_link_text_before_prose", "<p>[a guide](https://x.test/) on trail shoes</p>", "trail shoes", 1,
          linked("<p>[a guide](https://x.test/) on ", "trail shoes", "</p>"), true, 1},
      {"stray_bracket_word", "<p>[draft trail shoes</p><p>more]</p>", "trail shoes", 1,
          linked("<p>[draft ", "trail shoes", "</p><p>more]</p>"), true, 1},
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
          kTrailNotFound, false, 0, "<iframe src=\"https://video.test/embed/best-trail-shoes\"></iframe>"},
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
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"link_in_a_heading", "<h2><a href=/x>trail shoes</a></h2>", "trail shoes", 1, kNoLinkPlace, false, 0},
      // Text a reader does not see, or reads as code, takes no link; the same text around it does.
      {"inline_code_beside_prose", "<p>Set <code>trail shoes</code> for trail shoes</p>", "trail shoes", 1,
          linked("<p>Set <code>trail shoes</code> for ", "trail shoes", "</p>"), true, 1},
      {"code_block", "<!-- wp:code -->\n<pre class=\"wp-block-code\"><code>trail shoes</code></pre>\n<!-- /wp:code -->",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"preformatted_with_markup", "<PRE>our <b>trail shoes</b></PRE>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"keyboard_sample_variable", "<kbd>trail shoes</kbd> <samp>trail shoes</samp> <var>trail shoes</var>",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"media_fallback",
          "<video src=x.mp4><p>trail shoes</p></video><audio>trail shoes</audio><canvas>trail shoes</canvas>"
          "<object data=x.pdf>trail shoes</object><iframe src=x>trail shoes</iframe>",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"noscript_and_template", "<noscript><p>trail shoes</p></noscript><template>trail shoes</template>",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"hidden_attribute", "<div hidden><p>trail shoes</p></div><p HIDDEN=\"until-found\">trail shoes</p>",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"display_none", "<div style=\"color: red; DISPLAY : None !important\"><p>trail shoes</p></div>",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"display_none_then_shown_text",
          "<span style='display:none'>trail shoes</span><p style=\"display: block\">trail shoes</p>", "trail shoes",
          1, linked("<span style='display:none'>trail shoes</span><p style=\"display: block\">", "trail shoes", "</p>"),
          true, 1},
      // Inline styles are read as CSS: any declaration that takes the text out of sight hides it.
      {"visibility_hidden_or_collapse",
          "<p style=\"visibility: hidden\">trail shoes</p><table><tr style='VISIBILITY:collapse !important'><td>trail "
          "shoes</td></tr></table>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"opacity_zero", "<p style=\"opacity:0\">trail shoes</p><p style=\"opacity: 0.0\">trail shoes</p>"
          "<p style=\"opacity:0%\">trail shoes</p><p style=\"opacity:.0 !important\">trail shoes</p>",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"font_size_zero", "<p style=\"font-size:0\">trail shoes</p><p style=\"font-size: 0px\">trail shoes</p>"
          "<p style=\"font-size:0.0em\">trail shoes</p><p style=\"font-size:0%\">trail shoes</p>",
          "trail shoes", 1, kNoLinkPlace, false, 0},
      {"css_comment_and_escapes", "<p style=\"display:/* x; */none\">trail shoes</p><p style=\"d\\69 splay: n\\6F ne\">"
          "trail shoes</p><p style=\"visibility:\\hidden\">trail shoes</p>", "trail shoes", 1, kNoLinkPlace, false, 0},
      {"visible_styles", "<p style=\"opacity:0.5; font-size: 0.9em; visibility: visible\">trail shoes</p>",
          "trail shoes", 1, linked("<p style=\"opacity:0.5; font-size: 0.9em; visibility: visible\">", "trail shoes",
                                   "</p>"), true, 1},
      {"hiding_words_inside_a_string_hide_nothing",
          "<p style=\"font-family: 'a;display:none'\">trail shoes</p>", "trail shoes", 1,
          linked("<p style=\"font-family: 'a;display:none'\">", "trail shoes", "</p>"), true, 1},
      {"closed_dialog", "<dialog><p>trail shoes</p></dialog><DIALOG class=x>trail shoes</DIALOG>", "trail shoes", 1,
          kNoLinkPlace, false, 0},
      {"open_dialog", "<dialog open><p>trail shoes</p></dialog>", "trail shoes", 1,
          linked("<dialog open><p>", "trail shoes", "</p></dialog>"), true, 1},
      {"details_body_is_read", "<details><summary>Sizes</summary><p>Our trail shoes last.</p></details>",
          "trail shoes", 1,
          linked("<details><summary>Sizes</summary><p>Our ", "trail shoes", " last.</p></details>"), true, 1},
      {"link_in_code_is_no_link_of_the_text", "<code><a href=/x>trail shoes</a></code>", "trail shoes", 1,
          kNoLinkPlace, false, 0},
  };
}

}  // namespace orvane::analyzer
