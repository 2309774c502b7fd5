#pragma once
// How deep a post's elements nest, told before the parser builds the tree. gumbo scans its stack of open
// elements at nearly every tag, so a post nested N deep costs N² to parse: 300 KB of "<div>" takes a
// minute. Browsers stop nesting at a fixed depth (deeper elements become siblings), so a tree deeper than
// that is not the one a reader's browser builds either. Content within the bound is parsed as it is;
// content past it is either refused (where the tree must be the browser's) or parsed without the
// structure past the bound (where only its text and its shallow structure matter).
#include <cstddef>
#include <string>
#include <string_view>

#include <gumbo.h>

namespace orvane::html {

// The deepest an element of the content may stand (an element of the body's own children is at depth 1).
// Well below the 512 at which browsers stop nesting.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Whether `html`, parsed as the contents of a body, stays within kMaxNestingDepth. A linear scan of the
// tags that follows the tree builder's rules for closing elements (implied end tags, scopes, list items,
// table sections, formatting elements and their reconstruction); where it cannot tell, it counts the
// deeper reading, so an ordinary post is never read shallower than it parses.
bool nesting_within_bound(std::string_view html);

// `html` with every tag that would open an element past kMaxNestingDepth left out, and the end tags that
// close those elements; their text stays, the contents of script, style and the other raw-text elements
// past the bound go with their tags. Unchanged when nesting_within_bound holds.
std::string without_deep_nesting(std::string_view html);

// The depth of the deepest element below `node`, the node's own children at depth 1. Linear, no recursion.
std::size_t element_depth(const GumboNode* node);

}  // namespace orvane::html
