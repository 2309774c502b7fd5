#pragma once
// Which occurrences of a keyword in a post's raw content may take a link, told by what WordPress renders
// of it. The raw content is where a link is written; the rendered content is what a reader sees, and
// only WordPress knows what its shortcodes make of the text they enclose (body text, a button, a code
// listing). Preview, apply and the analysis all ask this one question of the same pair of texts.
//
// The keyword's whole-word occurrences in the raw content's character data (tags of the shortcodes
// WordPress replaced taken out, each judged where it stands: find_replaced_shortcodes) are each looked for in
// the rendered content's character data by the words around them (post_alignment.hpp): a raw occurrence
// answers to a rendered one only inside an aligned run that no replaced shortcode tag or block delimiter
// cuts and that holds a word other than the keyword's own (in any letter case) written once in each form
// (and in no shortcode tag or comment of the raw content, where a shortcode or block could print it from),
// or that is certain as a whole: a block with no shortcode tag inside whose words stand once in each form,
// between the places of its certain neighbours, or words that stand in the same order in both forms between
// two certain runs with no shortcode tag among them.
// It may take a link where it stands in a Text region of the raw content and its counterpart in a Text
// region of the rendered one. No place is trusted for what stands around it: a filter may drop a block, a
// dynamic block may show its text as code or inside a link, a shortcode may drop its content, wherever the
// occurrence stands. An occurrence without a certain counterpart takes no link (`unplaced`); a rendered
// occurrence with no raw counterpart (written from an attribute or by a dynamic block) takes none either and
// leaves the others alone. What a synced-pattern reference encloses (find_unprinted_block_content) WordPress
// never prints: it takes no link and counts as text the page hides (`where_no_link`).
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "analyzer/html_text_regions.hpp"
#include "analyzer/word_alignment.hpp"
#include "analyzer/word_match.hpp"

namespace orvane::analyzer {

struct ShownOccurrences {
  std::vector<TextSpan> in_text;  // raw occurrences that may take a link, in content order, not yet proven
  std::vector<TextSpan> unplaced; // raw occurrences in Text regions whose rendered counterpart is not certain,
                                  // in content order
  std::size_t in_link = 0;        // occurrences a reader sees only inside a link
  // Occurrences the page holds where no link is placed (a heading, a caption, code, a script, a form control,
  // hidden text: find_text_regions's `no_link_text`), or whose raw place is such text.
  std::size_t where_no_link = 0;
  // Some occurrence WordPress shows as body text has no place in the raw content that is certain, and not
  // every occurrence written in the raw content's character data stands where no link is placed.
  bool uncertain = false;
};

// One post's pair, read once for many keywords. Both texts must outlive it.
class ShownOccurrenceFinder {
 public:
  ShownOccurrenceFinder(std::string_view raw, std::string_view rendered);
  // The same, sharing the raw content's parse with the caller as find_text_regions does: the proof of a
  // link in the raw content starts from the tree the regions were read from.
  ShownOccurrenceFinder(std::string_view raw, std::string_view rendered, std::optional<BodyParse>& raw_parse);
  // The pair read for shown_at alone: the alignment, without the regions, so neither text is parsed. find is
  // not asked of it.
  static ShownOccurrenceFinder placing(std::string_view raw, std::string_view rendered);
  ShownOccurrences find(std::string_view keyword) const;
  // Where the words of the raw content's `at`, an occurrence of `keyword`, certainly stand in the rendered
  // content, by the words around them as find places an occurrence (the keyword's own words place nothing);
  // none when no place is certain.
  std::optional<TextSpan> shown_at(TextSpan at, std::string_view keyword) const;

 private:
  struct Placing {};
  ShownOccurrenceFinder(std::string_view raw, std::string_view rendered, Placing);
  void read_regions(std::optional<BodyParse>& raw_parse);
  void align(const ByteRanges& raw_scan, const Shortcodes& shortcodes);

  std::string_view raw_;
  std::string_view rendered_;
  bool same_ = false;                          // one text: the rendered form only
  std::vector<TextRegion> raw_regions_;        // replaced shortcodes' tags left out
  ByteRanges raw_no_link_;                     // text held where no link is placed
  ByteRanges rendered_no_link_;
  ByteRanges raw_data_;                        // character data less the replaced shortcodes' tags
  ByteRanges rendered_data_;
  std::vector<TextRegion> rendered_regions_;
  WordKeys keys_;
  Words raw_words_;
  Words rendered_words_;
  std::optional<WordAlignment> alignment_;
};

// Where the occurrence of `keyword` at `at` in the raw content `from` stands in `to`, another raw content
// of the same post (the crawl's copy and the live one), told by the words around it as above; none when
// a word within `window` bytes of it was removed or changed there, or no place is certain.
std::optional<TextSpan> same_occurrence_in(std::string_view from, TextSpan at, std::string_view to,
                                           std::string_view keyword, std::size_t window);

}  // namespace orvane::analyzer
