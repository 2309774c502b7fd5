#pragma once
// A post's structure past the nesting bound, left out before the parse, where only its text and its shallow
// structure matter (HtmlTree). gumbo scans its stack of open elements at nearly every tag, so a post nested
// N deep costs N² to parse; the parse itself refuses a tree past the bound (parser/gumbo_parse), and this
// scan, a model of the tree builder's rules for the shapes ordinary and hostile posts take, keeps the
// shallow part of such a post readable instead of none of it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "parser/gumbo_parse.hpp"

namespace orvane::html {

// Whether `html`, parsed as the contents of a body, stays within kMaxNestingDepth. A linear scan of the
// tags that follows the tree builder's rules for closing elements (implied end tags, scopes, list items,
// table sections, formatting elements and their reconstruction); where it cannot tell, it counts the
// deeper reading, so an ordinary post is never read shallower than it parses.
bool nesting_within_bound(std::string_view html);

// `html` with every tag that would open an element past kMaxNestingDepth left out, and the end tags that
// close those elements; their text stays, the contents of script, style and the other raw-text elements
// past the bound go with their tags. Unchanged when nesting_within_bound holds. None when what is kept would
// still make more elements than a parse of `html` may build (node_budget): text reopening the formatting
// elements before it does that within the bound.
std::optional<std::string> without_deep_nesting(std::string_view html);

}  // namespace orvane::html
