#include "analyzer/rendered_links.hpp"

#include <algorithm>
#include <set>

#include <gumbo.h>

#include "analyzer/body_parse.hpp"
#include "analyzer/html_text_regions.hpp"
#include "analyzer/word_match.hpp"
#include "parser/html_tokens.hpp"

namespace orvane::analyzer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct WrittenLink {
  std::size_t at;
  std::string href;
};

// The `a` elements of the tree whose start tag is written in the content, once per start tag: the adoption
// agency copies an element with its source position, and a link inside another one is closed and reopened.
std::vector<WrittenLink> written_links(const BodyParse& parse, std::size_t size) {
  std::vector<WrittenLink> out;
  const GumboNode* root = parse.document();
  if (!root) return out;
  std::set<std::size_t> seen;
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& element = node->v.element;
      children = &element.children;
      if (element.tag == GUMBO_TAG_A && element.tag_namespace == GUMBO_NAMESPACE_HTML &&
          element.original_tag.length > 0) {
        const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href");
        const std::size_t at = parse.content_offset(element.start_pos.offset);
        if (href && at != npos && at < size && seen.insert(at).second) out.push_back({at, href->value});
      }
    }
    if (!children) continue;
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
  }
  std::sort(out.begin(), out.end(), [](const WrittenLink& a, const WrittenLink& b) { return a.at < b.at; });
  return out;
}

// The link whose start tag is at `at`, when it is the keyword as plain text up to the next end tag, which must be
// its own: `link.text` set and the end of that end tag returned; npos otherwise, its place then OtherText.
std::size_t read_plain_link(std::string_view rendered, std::size_t at, std::string_view keyword, RenderedLink& link) {
  link.at = at;
  if (!html::opens_tag(rendered, at)) return npos;
  const html::Tag start = html::read_tag(rendered, at);
  if (start.end == npos || start.is_end || start.tag != GUMBO_TAG_A) return npos;
  const std::size_t next = rendered.find('<', start.end);
  link.text = std::string(rendered.substr(start.end, (next == npos ? rendered.size() : next) - start.end));
  if (next == npos || !html::opens_tag(rendered, next)) return npos;
  const html::Tag end = html::read_tag(rendered, next);
  if (end.end == npos || !end.is_end || end.tag != GUMBO_TAG_A) return npos;
  const auto found = find_word_occurrences(link.text, keyword);
  if (found.size() != 1 || found[0] != TextSpan{0, link.text.size()}) return npos;
  return end.end;
}

// The place of the text [from, to) of `regions`: body text where Text regions cover it.
RenderedLinkPlace place_of(const std::vector<TextRegion>& regions, std::size_t from, std::size_t to) {
  auto it = std::lower_bound(regions.begin(), regions.end(), from,
                             [](const TextRegion& r, std::size_t at) { return r.end <= at; });
  std::size_t covered = from;
  bool in_link = false;
  for (; it != regions.end() && covered < to; ++it) {
    if (it->start > covered) break;
    in_link = in_link || it->kind == RegionKind::InLink;
    covered = std::max(covered, it->end);
  }
  if (covered < to) return RenderedLinkPlace::NoLinkPlace;
  return in_link ? RenderedLinkPlace::InLink : RenderedLinkPlace::BodyText;
}

}  // namespace

std::vector<RenderedLink> find_rendered_links(std::string_view rendered, std::string_view keyword,
                                              const std::function<bool(std::string_view href)>& is_target) {
  std::vector<RenderedLink> out;
  if (rendered.find("<a") == npos && rendered.find("<A") == npos) return out;
  std::vector<WrittenLink> written;
  {
    const BodyParse parse(rendered);
    written = written_links(parse, rendered.size());
  }
  // Each plain link's tags taken away at once, and the page read once: such a link holds no element, so no
  // other one can stand inside it, and taking one away changes nothing of where another stands.
  std::string unlinked;
  std::vector<std::size_t> text_at;  // where each plain link's text begins in `unlinked`; npos for the others
  std::size_t copied = 0;
  for (const auto& candidate : written) {
    if (!is_target(candidate.href)) continue;
    RenderedLink link;
    link.at = candidate.at;
    const std::size_t end = candidate.at >= copied ? read_plain_link(rendered, candidate.at, keyword, link) : npos;
    if (end == npos) {
      text_at.push_back(npos);
    } else {
      unlinked.append(rendered.substr(copied, candidate.at - copied));
      text_at.push_back(unlinked.size());
      unlinked.append(link.text);
      copied = end;
    }
    out.push_back(std::move(link));
  }
  if (copied == 0) return out;
  unlinked.append(rendered.substr(copied));
  const auto regions = find_rendered_text_regions(unlinked);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (text_at[i] != npos) out[i].place = place_of(regions, text_at[i], text_at[i] + out[i].text.size());
  return out;
}

std::size_t count_in_body_text(const std::vector<RenderedLink>& links) {
  return static_cast<std::size_t>(std::count_if(
      links.begin(), links.end(), [](const RenderedLink& l) { return l.place == RenderedLinkPlace::BodyText; }));
}

std::string_view describe(RenderedLinkPlace place) {
  switch (place) {
    case RenderedLinkPlace::BodyText: return "in body text";
    case RenderedLinkPlace::OtherText: return "around other text than the keyword";
    case RenderedLinkPlace::InLink: return "inside another link";
    case RenderedLinkPlace::NoLinkPlace: return "in a heading, caption, code or hidden element";
  }
  return "";
}

}  // namespace orvane::analyzer
