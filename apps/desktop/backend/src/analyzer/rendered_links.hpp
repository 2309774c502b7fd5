#pragma once
// Links to one target as a reader meets them, read one way for a post's raw content and for the page
// WordPress serves (`content.rendered`): a link a reader can follow (find_shown_links: in body text, not
// inside another link, a heading, a caption, code or hidden text) whose words, as a reader reads them (markup
// inside it taken away, text it keeps from the reader's eyes and marks at its ends left out), are the keyword,
// typography folded as word_match.hpp folds it. After a write, the page tells whether the reader sees the link
// that was written at the place it was written; links to the target elsewhere on the page say nothing of that
// place.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "analyzer/html_text_regions.hpp"
#include "analyzer/word_match.hpp"

namespace orvane::analyzer {

using LinkTest = std::function<bool(std::string_view href)>;

// Whether `words`, a link's words as a reader reads them, are `keyword` as whole words and nothing else
// (white space around and between them aside). What a site adds at a link's start or end without a letter or
// digit (an arrow, an icon's glyph, "»") is no word of it.
bool reads_as(std::string_view words, std::string_view keyword);

// The links of `html` a reader can follow whose href, as parsed, `is_target` accepts and whose words are
// `keyword`, in content order.
std::vector<ShownLink> keyword_links(std::string_view html, std::string_view keyword, const LinkTest& is_target);
// The same without asking of each whether it was written inside another link, which reads the page again:
// one reading of `html` whatever the number of links, for a count or for the links a place is looked for in.
std::vector<ShownLink> keyword_link_candidates(std::string_view html, std::string_view keyword,
                                               const LinkTest& is_target);

// What `rendered`, WordPress's rendered form of `raw`, shows at the place of the words `at` of `raw` (an
// occurrence of `keyword`).
struct PlaceReading {
  std::optional<TextSpan> place;  // where those words stand in `rendered`; none when no place is certain
  std::optional<ShownLink> link;  // a keyword link to the target (keyword_links) that holds them there
};
PlaceReading read_place(std::string_view raw, TextSpan at, std::string_view rendered, std::string_view keyword,
                        const LinkTest& is_target);

// The post's own links to the target with the keyword as their words (keyword_link_candidates of `raw`), each
// read at its place in `rendered` as read_place reads a place: whether one stands there as a keyword link in
// body text. Links to the target elsewhere on the page say nothing of the post's own. None when `raw` holds
// no such link.
struct OwnLinkReading {
  bool shown = false;  // one of them stands at its place on the page
  TextSpan link;       // the raw content's first of them (or the one shown), from its start tag to its end tag
};
std::optional<OwnLinkReading> read_own_link(std::string_view raw, std::string_view rendered, std::string_view keyword,
                                            const LinkTest& is_target);

}  // namespace orvane::analyzer
