#pragma once
// The common rewrites of WordPress's wptexturize, which runs on `content.rendered` before the shortcodes:
// in text (not in tags, comments, shortcode tags, the contents of code, pre, kbd, style, script and tt,
// or of a [code] shortcode) "---" and a spaced "--" become &#8212;, "--" and a spaced "-" &#8211;, "..."
// &#8230;, an "x" between digits &#215;, quotes &#8216; &#8217; &#8220; &#8221; by what stands before
// them (primes &#8242; &#8243; after a digit), and a lone "&" &#038;.
#include <string>
#include <string_view>

namespace orvane::testing {

std::string texturize_like_wordpress(std::string_view raw);

}  // namespace orvane::testing
