#pragma once
// Where in a post's HTML the words stand that a browser shows as text. A link may be placed only
// there: never inside a tag or its attributes, a comment, a declaration, the contents of script,
// style, textarea, title or any other element whose contents are not shown as markup, a form
// control's options, inline SVG or MathML, a template, a heading, or across a tag. Nor where a reader
// does not see the text as prose: code (code, pre, kbd, samp, var), the fallback of media and embedded
// content (video, audio, canvas, object, iframe, noscript), a caption (figcaption), a dialog not open, an
// element with the hidden attribute or an inline style that hides it (display:none, visibility:hidden or
// collapse, opacity:0, font-size:0). Nor in text that WordPress itself reads as markup: a shortcode tag, a
// tag of any name with shortcode attributes, a caption shortcode's content, or an address (see
// wordpress_markup.hpp).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyzer/wordpress_markup.hpp"

namespace orvane::analyzer {

class BodyParse;

enum class RegionKind {
  Text,    // shown as text, outside every link
  InLink,  // shown as text, inside an existing link (an `a` element in any letter case)
};

// A byte range [start, end) of the HTML holding nothing but character data (character references
// included) of one text node.
struct TextRegion {
  std::size_t start = 0;
  std::size_t end = 0;
  RegionKind kind = RegionKind::Text;
  bool operator==(const TextRegion&) const = default;
};

// The text regions of `html`, parsed as the contents of a page's body, in content order, with the tags of
// the shortcodes `names` and the content of caption shortcodes left out (an empty set: every bracket is
// prose). A stretch is a region only where the markup scan and the HTML parser agree that it is character
// data; anything else (the parser's view of misnested or unclosed markup included) is left out.
std::vector<TextRegion> find_text_regions(std::string_view html, const ShortcodeNames& names);
// The same with the parse of `html` shared between the steps of one call: used when `parse` holds one
// (which must be of `html`), and otherwise made here and left in it when the regions need a tree.
std::vector<TextRegion> find_text_regions(std::string_view html, const ShortcodeNames& names,
                                          std::optional<BodyParse>& parse);
// The same with the shortcodes of `html` already found (find_shortcodes, find_replaced_shortcodes).
std::vector<TextRegion> find_text_regions(std::string_view html, const Shortcodes& shortcodes,
                                          std::optional<BodyParse>& parse);
// The same, also setting `no_link_text` to the byte ranges (sorted, disjoint) of text the page holds where no
// link is ever placed: the text nodes inside the elements and hidden content left out above (a heading, a
// caption, code, a script, a form control, media fallback, a template, SVG) and a caption shortcode's content.
// Addresses and shortcode tags are none of it: they are WordPress's markup.
std::vector<TextRegion> find_text_regions(std::string_view html, const Shortcodes& shortcodes,
                                          std::optional<BodyParse>& parse, ByteRanges& no_link_text);

// The text regions of `html` read as rendered, the way find_shown_links reads it: every bracket and address is
// prose, since WordPress has already made what it shows of its own markup; headings, captions, code, hidden
// text and the rest left out above are left out here too.
std::vector<TextRegion> find_rendered_text_regions(std::string_view html);

// `regions` without the bytes of `cut` (sorted, disjoint); a region may fall into several pieces.
std::vector<TextRegion> regions_without(const std::vector<TextRegion>& regions, const ByteRanges& cut);

// The byte ranges of `html` that the markup scan reads as character data outside tags, comments,
// declarations and the contents of raw-text elements, in content order.
std::vector<std::pair<std::size_t, std::size_t>> scan_character_data(std::string_view html);
// Where that scan stops reading `html`: the end of a plaintext start tag, after which it takes nothing as
// character data although a browser may (inside a select, which ignores the tag); npos when it reads on to
// the end.
std::size_t character_data_scan_stop(std::string_view html);

// A link a reader can follow: an HTML `a` element with an href, written in the content (not made up by
// the parser), outside every place the text regions leave out but address text, whose text lies in
// InLink regions only (address text counted in: a link's text may read as an address). The content is
// read as rendered: every bracket in it is prose. Its words are what a reader reads: the text nodes of the
// markup inside it, less those of an element inside it marked aria-hidden="true" or of class
// screen-reader-text.
struct ShownLink {
  std::string href;     // as parsed: character references decoded
  std::size_t at = 0;   // the first byte of its start tag
  std::string text;     // the source of the text nodes a reader reads, joined
  std::size_t end = 0;  // the end of its last text node
  bool operator==(const ShownLink&) const = default;
};

// The shown links of `html`, outermost ones only, in document order.
std::vector<ShownLink> find_shown_links(std::string_view html);

}  // namespace orvane::analyzer
