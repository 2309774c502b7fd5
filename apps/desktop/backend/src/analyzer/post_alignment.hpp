#pragma once
// A post's raw content aligned to what WordPress renders of it, read with what WordPress makes of its markup:
// which bracket tags are shortcodes it replaced, and which stretches are blocks. A replaced shortcode tag or a
// block delimiter (a filter may drop a block, a dynamic block render it anew) cuts runs of words; a block with
// no shortcode tag inside is one block of the alignment (word_alignment.hpp); a replaced shortcode tag keeps
// the words around it from being paired by their neighbours, since a shortcode may drop, move or rewrite what
// it encloses.
#include <string_view>
#include <vector>

#include "analyzer/word_alignment.hpp"
#include "analyzer/wordpress_markup.hpp"

namespace orvane::analyzer {

// The shortcodes WordPress replaced in `raw`, told by `rendered`, WordPress's rendered form of it, each tag
// where it stands: a tag of any name written in `raw` (find_shortcodes' tags, with its bracket text in one
// run of character data and no other '[' in it) is replaced unless `rendered` holds the same bracket text,
// in the spelling typography.hpp folds to, at the place the words beside it are aligned to
// (align_word_keys, with every bracket text one word): right after the nearest word or bracket text before it
// that has a counterpart, or right before the nearest one after it (words a filter dropped stand between).
// What the page prints elsewhere (a shortcode writing its own tag into a comment, a help shortcode printing
// another's usage line, "[[name]]" shown as "[name]") leaves a tag replaced. Enclosed
// content and captions are those of the replaced tags. `raw_data` and `rendered_data`: scan_character_data
// of each text.
Shortcodes find_replaced_shortcodes(std::string_view raw, const ByteRanges& raw_data, std::string_view rendered,
                                    const ByteRanges& rendered_data);
Shortcodes find_replaced_shortcodes(std::string_view raw, std::string_view rendered);

// The words of `raw` in `raw_data` (its character data less the tags `replaced`) and of `rendered` in
// `rendered_data`, read into `raw_words` and `rendered_words` with `keys`, and aligned as above. The words of
// the raw content's comments and replaced tags are the ones it holds elsewhere.
WordAlignment align_post_words(std::string_view raw, const ByteRanges& raw_data, const ByteRanges& replaced,
                               std::string_view rendered, const ByteRanges& rendered_data, WordKeys& keys,
                               Words& raw_words, Words& rendered_words);

}  // namespace orvane::analyzer
