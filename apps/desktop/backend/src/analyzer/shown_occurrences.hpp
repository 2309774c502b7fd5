#pragma once
// Which occurrences of a keyword in a post's raw content may take a link, told by what WordPress renders
// of it. The raw content is where a link is written; the rendered content is what a reader sees, and
// only WordPress knows what its shortcodes make of the text they enclose (body text, a button, a code
// listing). Preview, apply and the analysis all ask this one question of the same pair of texts.
//
// The keyword's whole-word occurrences in the raw content's character data (tags of the shortcodes
// WordPress replaced taken out) and in the rendered content's character data are listed. When the two
// lists are equally long, the i-th answers to the i-th, and a raw occurrence may take a link where it
// stands in a Text region of the raw content and its counterpart in a Text region of the rendered one.
// Otherwise (a shortcode writes the text from an attribute, a block adds it, the forms were read at
// different times, WordPress turned quotes into typographic ones) only what the raw content tells alone
// holds: occurrences in Text regions outside every replaced shortcode and the content it encloses.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "analyzer/html_text_regions.hpp"
#include "analyzer/word_match.hpp"

namespace orvane::analyzer {

struct ShownOccurrences {
  std::vector<TextSpan> in_text;  // raw occurrences that may take a link, in content order, not yet proven
  std::size_t in_link = 0;        // occurrences a reader sees only inside a link
  // Some occurrence WordPress may show as body text has no place in the raw content that is certain.
  bool uncertain = false;
};

// One post's pair, read once for many keywords. Both texts must outlive it.
class ShownOccurrenceFinder {
 public:
  ShownOccurrenceFinder(std::string_view raw, std::string_view rendered);
  // The same, sharing the raw content's parse with the caller as find_text_regions does: the proof of a
  // link in the raw content starts from the tree the regions were read from.
  ShownOccurrenceFinder(std::string_view raw, std::string_view rendered, std::optional<BodyParse>& raw_parse);
  ShownOccurrences find(std::string_view keyword) const;

 private:
  void read_regions(std::optional<BodyParse>& raw_parse);

  std::string_view raw_;
  std::string_view rendered_;
  bool same_ = false;                          // one text: the rendered form only
  std::vector<TextRegion> raw_regions_;        // replaced shortcodes' tags left out
  std::vector<TextRegion> raw_outside_;        // and their enclosed content too
  ByteRanges enclosed_;
  ByteRanges raw_data_;                        // character data less the replaced shortcodes' tags
  ByteRanges rendered_data_;
  std::vector<TextRegion> rendered_regions_;
};

}  // namespace orvane::analyzer
