#pragma once
// WordPress's own markup inside a post's HTML: shortcodes, the content they enclose, captions and address
// text. HTML shows these as text, but WordPress turns them into something else before a reader sees them,
// so a link placed there lands in a button, an embed or a caption, or breaks the shortcode itself.
//
// Which bracket tags are shortcodes is told by WordPress itself, tag by tag (find_replaced_shortcodes in
// post_alignment.hpp): a tag in the raw content is one only where WordPress replaced it in the rendered
// content, at the place it stands. Everything else in brackets ("[sic]", "[Update: ...]", "[0, 1)", a usage
// line a help shortcode prints) is prose.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::analyzer {

using ByteRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// The shortcodes of a set of names in `html` (see find_shortcodes). `tags`: every opening tag ("[name ...]",
// "[name/]", attributes up to the first ']') and closing tag ("[/name]"), never "[[name]]", which WordPress
// shows as "[name]". `enclosed`: from an opening tag to the end of the first "[/name]" of its exact name
// after it (what a shortcode makes of its content is its own: a button, a code listing, a column).
// `captions`: the same for WordPress's caption shortcodes, whose content is always a caption. All sorted
// and disjoint.
struct Shortcodes {
  ByteRanges tags;
  ByteRanges enclosed;
  ByteRanges captions;
};

// A set of shortcode names. WordPress looks for the registered names among the names written after a '['
// (up to '&', '/', '<', '>', '[', ']', '=', white space or a control character), and then matches a name
// at every '[' where no ASCII word character or '-' follows it: "[ux.banner]" is "ux" when "[ux]" stands
// somewhere too. The names are held in a radix tree, so that matching them at every '[' of a post costs
// the length of what is written there, however long or many the names are.
class ShortcodeNames {
 public:
  // No names: every bracket is prose, as in content WordPress has already rendered.
  ShortcodeNames();
  // Exactly these names.
  ShortcodeNames(std::initializer_list<std::string_view> names);

  // Every name written after a '[' or "[/" in `html`: the names that may be shortcodes' there.
  static ShortcodeNames written(std::string_view html);

  bool empty() const { return members_ == 0; }
  bool contains(std::string_view name) const;

 private:
  friend Shortcodes find_shortcodes(std::string_view html, const ShortcodeNames& names);
  friend Shortcodes find_shortcodes_at(std::string_view html, const ShortcodeNames& names,
                                       const std::vector<std::size_t>& starts);
  struct Node {
    std::uint32_t label = 0;  // the edge into it: labels_[label, label + length)
    std::uint32_t length = 0;
    bool end = false;            // a name ends here
    bool member = false;         // and is one of the set
  };
  std::uint32_t insert(std::string_view name);
  // The nodes of the names `written` (the name after a '[') begins with where WordPress matches them.
  void matches(std::string_view written, std::vector<std::uint32_t>& out) const;
  // The node of exactly `name`, or 0.
  std::uint32_t exact(std::string_view name) const;
  // The shortcodes of the set's names in `html` whose tags `accept(at, end)` lets through.
  template <class Accept>
  Shortcodes shortcodes_in(std::string_view html, Accept accept) const;

  std::string labels_;
  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::uint32_t> children_;  // (node, first byte of the edge) -> child
  std::size_t members_ = 0;
};

// The shortcodes of `names` in `html`, as Shortcodes describes.
Shortcodes find_shortcodes(std::string_view html, const ShortcodeNames& names);

// The shortcodes of `names` in `html` whose tags begin at one of `starts` (sorted), as find_shortcodes reads
// them: a tag WordPress left alone is prose, and encloses nothing.
Shortcodes find_shortcodes_at(std::string_view html, const ShortcodeNames& names,
                              const std::vector<std::size_t>& starts);

// A bracket tag of any name: "[name ...]" up to its first ']' with no other '[' before that, or "[/name]".
struct BracketTag {
  std::size_t at = 0;   // its '['
  std::size_t end = 0;  // just after its ']'
  std::string_view name;
  bool closing = false;
  bool self_closing = false;  // "[name/]", "[name .../]"
};

// Every bracket tag of `html`, in content order: where a shortcode of some name may stand.
std::vector<BracketTag> find_bracket_tags(std::string_view html);

// Bracket tags that WordPress reads as a shortcode with attributes, registered or not: "[name ...]" up to
// its first ']', with no other '[' before that (of several, the last opens the tag and the others are
// prose), whose attribute text, as WordPress's attribute pattern reads it, holds a named attribute
// (key="...", key='...' or key=value), for the name as written or any shorter name WordPress would match
// in it. Everything in such a tag is the shortcode's name and settings, never prose: a link ends a quoted
// value with its own quotes or puts markup into it, and the shortcode breaks the day its plugin or theme
// is active again. "[[name ...]]" is text. Sorted and disjoint.
ByteRanges find_attribute_shortcode_tags(std::string_view html);

// Words (runs between Unicode white space and tag brackets) that are address text: holding "://",
// beginning with "www." or "/" once leading punctuation is dropped, with two or more '/', or a host
// followed by a path. A bare address on a line of its own becomes an embed; a link inside one breaks it.
// Inside a word '[' and ']' end such a piece ("[trail shoes](https://...)", "link=\"/shoes/\"]Trail"), but
// an address runs on over brackets it opens itself ("https://x.test/?a[]=1", "http://[::1]/").
ByteRanges find_address_text(std::string_view html);

// Shortcode tags, enclosed content, attribute shortcode tags and address text of `html` together, sorted
// and disjoint. For tests.
ByteRanges find_wordpress_markup(std::string_view html, const ShortcodeNames& names);

// Sorted and disjoint: overlapping and touching ranges joined.
ByteRanges merged_ranges(ByteRanges all);

// `ranges` (sorted, disjoint) less the bytes of `cut` (sorted, disjoint).
ByteRanges ranges_without(const ByteRanges& ranges, const ByteRanges& cut);

// Whether one of `ranges` (sorted, disjoint) holds all of [from, to).
bool one_range_holds(const ByteRanges& ranges, std::size_t from, std::size_t to);

// The block delimiters of `html` ("<!-- wp:name ... -->", "<!-- /wp:name -->", "<!-- wp:name /-->"): where
// WordPress's block parser begins and ends a block, which a filter may drop or a dynamic block replace.
// Sorted and disjoint.
ByteRanges find_block_delimiters(std::string_view html);

// The comments of `html` ("<!--" to "-->", or to the end), where block attributes are written. Sorted and
// disjoint.
ByteRanges find_comments(std::string_view html);

// The inner HTML of every synced-pattern reference (`<!-- wp:block {"ref":N} -->` ... `<!-- /wp:block -->`, the
// block core/block, "wp:core/block" too) in `html`: WordPress prints the pattern the reference names in its
// place and never what the reference encloses. Blocks nest as WordPress's block parser reads them: a closer
// ends the innermost open block whatever its name, a reference left open runs to the end, and a closer with
// no block open ends the reading there. Sorted and disjoint.
ByteRanges find_unprinted_block_content(std::string_view html);

}  // namespace orvane::analyzer
