#pragma once
// HTML serialisation of a parsed gumbo tree, as the HTML standard serialises fragments: start and end
// tags with their attributes, void elements without an end tag, text escaped (raw in script, style and
// the other raw-text elements), comments kept. Walks without recursion, so any depth is safe.
#include <string>

#include <gumbo.h>

namespace orvane::html {

// The element's children serialised, without its own start and end tags. Empty for a node that is
// not an element.
std::string inner_html(const GumboNode* element);
// The element with its own tags around its inner HTML; for a text node its escaped text.
std::string outer_html(const GumboNode* node);

}  // namespace orvane::html
