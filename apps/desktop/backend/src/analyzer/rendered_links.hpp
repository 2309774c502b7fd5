#pragma once
// The links to one target in a page as WordPress serves it (`content.rendered`): a link counts as shown only
// where its text is the keyword and stands in body text (read as rendered, find_rendered_text_regions: not in
// another link, a heading, a caption, code or hidden text), which is what a reader sees of a link written
// into the raw content. After a write, the rendered page is the only word on whether the reader sees the
// link that was written.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::analyzer {

// Where a link to the target stands in the rendered page.
enum class RenderedLinkPlace {
  BodyText,     // its text is the keyword alone, and without the link it would read as body text
  OtherText,    // its contents are not the keyword alone as plain text (other words, markup inside)
  InLink,       // inside another link
  NoLinkPlace,  // in a heading, a caption, code, a script, a form control or hidden text
};

struct RenderedLink {
  std::size_t at = 0;  // the first byte of its start tag
  std::string text;    // what its start tag and the next end tag enclose, as written
  RenderedLinkPlace place = RenderedLinkPlace::OtherText;
};

// Every `a` element with an href written in `rendered` (start tags in comments, scripts or attributes are
// none; one the parser made up or copied counts once, at its start tag) whose href, as parsed, `is_target`
// accepts, in content order, with its place. `keyword` as word_match.hpp finds it.
std::vector<RenderedLink> find_rendered_links(std::string_view rendered, std::string_view keyword,
                                              const std::function<bool(std::string_view href)>& is_target);

// How many of `links` stand in body text.
std::size_t count_in_body_text(const std::vector<RenderedLink>& links);

// The words for a place, for log lines: "in body text", "inside another link", ...
std::string_view describe(RenderedLinkPlace place);

}  // namespace orvane::analyzer
