#pragma once
// What WordPress keeps of a post's content when an account without the unfiltered_html capability saves it:
// every save of such an account (an author, a contributor; on a network everyone but its super admins) goes
// through WordPress's filter of allowed post markup, which drops every element, attribute, style property
// and address scheme outside its lists. A post whose other markup an administrator stored (an embedded map,
// a script, a form, an inline icon) loses it silently when such an account writes a link into it.
//
// The lists are WordPress's own, of the version kAllowedPostMarkupVersion names (its allowed post markup with the global attributes, its allowed protocols,
// the style properties its CSS filter keeps); the markup is read as the filter reads it: tags up to the first
// '>', attributes by its own grammar. Markup read differently by the filter and by the HTML tokenizer (a '>'
// or '<' inside a tag, a '<' that is text before a '>', an attribute the filter cannot read) counts as
// removed: what the filter makes of it is not known for sure. Changes that lose nothing (a bare '&' written
// "&amp;", attributes re-quoted, block comments written again in WordPress's own form) are not removals.
// The save filters each block's attributes first (analyzer/block_parser reads the blocks): every key and string
// among them goes through the same filter, and attributes it cannot decode as JSON are lost whole.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::analyzer {

// The first piece of markup the filter would remove: where it starts and what it is, in words ("an iframe",
// "an onclick attribute", "the style property position", "the address javascript:alert(1)").
struct RemovedMarkup {
  std::size_t at = 0;
  std::string what;
};

// The first piece of `content` (a post's content as its editor stores it) that WordPress's filter of
// allowed post markup would remove; none when it keeps every element, attribute, style property and address.
std::optional<RemovedMarkup> markup_removed_by_post_filter(std::string_view content);

// The WordPress release whose kses.php the lists follow: wp_kses_allowed_html('post') with its global
// attributes, wp_allowed_protocols(), wp_kses_uri_attributes() and the properties safecss_filter_attr() keeps.
inline constexpr std::string_view kAllowedPostMarkupVersion = "6.1";

struct AllowedPostMarkupLists {
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> elements;  // with their own attributes
  std::vector<std::string_view> global_attributes;
  std::vector<std::string_view> protocols;
  std::vector<std::string_view> address_attributes;
  std::vector<std::string_view> style_properties;
  std::vector<std::string_view> url_properties;       // whose value may hold url(...)
  std::vector<std::string_view> gradient_properties;  // whose value may be a gradient
};
// The lists as the rule reads them, for holding them against WordPress's own filter.
const AllowedPostMarkupLists& allowed_post_markup_lists();

}  // namespace orvane::analyzer
