#include "analyzer/html_text_regions.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include <gumbo.h>

#include "analyzer/body_parse.hpp"
#include "analyzer/wordpress_markup.hpp"
#include "base/ascii.hpp"
#include "base/unicode_text.hpp"
#include "parser/html_tokens.hpp"

namespace orvane::analyzer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements whose text is not shown as text, or where a link would be dropped, moved or made invalid.
bool excludes_links(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_HEAD:
    // Code is read as typed: a link there would change what the reader copies.
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_VAR:
    // Fallback content, shown only where the element itself cannot be.
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_APPLET:
    // A heading names its section; a link there is a navigation change, not an internal link in prose.
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    // A caption names its figure, as a heading its section.
    case GUMBO_TAG_FIGCAPTION:
      return true;
    default:
      return false;
  }
}

// The declarations of an inline style as CSS reads them: comments dropped, escapes decoded, split at the
// semicolons outside strings and parentheses, names and values trimmed and in lower case (ASCII only) and
// "!important" taken off.
struct Declaration {
  std::string name;
  std::string value;
};

bool is_css_space(char c) { return html::is_tag_space(c) || c == '\v'; }

std::string_view trimmed_css(std::string_view s) {
  while (!s.empty() && is_css_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_css_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character a backslash at `p` escapes, appended to `out`; returns the position after the escape.
std::size_t read_css_escape(std::string_view s, std::size_t p, std::string& out) {
  std::size_t q = p + 1;
  if (q >= s.size()) {
    text::append_utf8(out, 0xFFFD);  // an escape at the end of the input
    return q;
  }
  if (is_hex(s[q])) {
    std::uint32_t cp = 0;
    const std::size_t digits = q;
    while (q < s.size() && q - digits < 6 && is_hex(s[q])) {
      cp = cp * 16 + static_cast<std::uint32_t>(s[q] <= '9' ? s[q] - '0' : ascii_lower(s[q]) - 'a' + 10);
      ++q;
    }
    if (q < s.size() && s[q] == '\r' && q + 1 < s.size() && s[q + 1] == '\n') q += 2;
    else if (q < s.size() && is_css_space(s[q])) ++q;
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    text::append_utf8(out, cp);
    return q;
  }
  if (s[q] == '\n' || s[q] == '\f' || s[q] == '\r') return q + 1;  // a line continued
  out.push_back(s[q]);
  return q + 1;
}

std::vector<Declaration> css_declarations(std::string_view s) {
  std::vector<Declaration> out;
  std::string name;
  std::string value;
  bool in_value = false;
  char quote = 0;
  int depth = 0;
  const auto finish = [&] {
    std::string_view v = trimmed_css(value);
    const std::size_t bang = v.rfind('!');
    if (bang != npos && ascii_lower(trimmed_css(v.substr(bang + 1))) == "important") v = trimmed_css(v.substr(0, bang));
    std::string_view n = trimmed_css(name);
    if (in_value && !n.empty()) out.push_back({ascii_lower(n), ascii_lower(v)});
    name.clear();
    value.clear();
    in_value = false;
    depth = 0;
  };
  std::size_t p = 0;
  while (p < s.size()) {
    const char c = s[p];
    std::string& into = in_value ? value : name;
    if (quote != 0) {
      if (c == '\\') {
        p = read_css_escape(s, p, into);
        continue;
      }
      if (c == quote) quote = 0;
      into.push_back(c);
      ++p;
      continue;
    }
    if (c == '/' && p + 1 < s.size() && s[p + 1] == '*') {
      const std::size_t end = s.find("*/", p + 2);
      p = end == npos ? s.size() : end + 2;
      into.push_back(' ');
      continue;
    }
    if (c == '\\') {
      p = read_css_escape(s, p, into);
      continue;
    }
    ++p;
    if (c == '"' || c == '\'') quote = c;
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ';' && depth == 0) {
      finish();
      continue;
    }
    if (c == ':' && !in_value && depth == 0) {
      in_value = true;
      continue;
    }
    into.push_back(c);
  }
  finish();
  return out;
}

// A number, with a unit or '%' after it when `unit` allows one, whose value is zero or below.
bool zero_or_less(std::string_view value, bool unit) {
  double number = 0;
  const char* begin = value.data();
  if (!value.empty() && value.front() == '+') ++begin;
  const char* end = value.data() + value.size();
  const auto [rest, error] = std::from_chars(begin, end, number);
  if (error != std::errc() || rest == begin) return false;
  std::string_view tail(rest, static_cast<std::size_t>(end - rest));
  if (tail == "%") return number <= 0;
  if (!tail.empty() && !unit) return false;
  for (char c : tail)
    if (!is_ascii_alpha(c)) return false;
  return number <= 0;
}

// An inline style that takes the element's text out of what a reader sees: not displayed, invisible,
// fully transparent or of no size. Any declaration of it counts, whatever follows: hiding too much only
// costs a link.
bool styled_hidden(const GumboElement& element) {
  const GumboAttribute* style = gumbo_get_attribute(&element.attributes, "style");
  if (!style) return false;
  for (const auto& [name, value] : css_declarations(style->value)) {
    if (name == "display" && value == "none") return true;
    if (name == "visibility" && (value == "hidden" || value == "collapse")) return true;
    if (name == "opacity" && zero_or_less(value, false)) return true;
    if (name == "font-size" && zero_or_less(value, true) && value.front() != '-') return true;
  }
  return false;
}

// A dialog is shown only once opened; this parser knows no such element and names it by its source.
bool is_closed_dialog(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN || element.original_tag.length == 0) return false;
  GumboStringPiece name = element.original_tag;
  gumbo_tag_from_original_text(&name);
  return ascii_lower(std::string_view(name.data, name.length)) == "dialog" &&
         gumbo_get_attribute(&element.attributes, "open") == nullptr;
}

// An element whose contents a reader never sees as text, or may not see as the page puts them.
bool excludes_contents(const GumboNode* node) {
  const GumboElement& element = node->v.element;
  return node->type == GUMBO_NODE_TEMPLATE || element.tag_namespace != GUMBO_NAMESPACE_HTML ||
         excludes_links(element.tag) || gumbo_get_attribute(&element.attributes, "hidden") != nullptr ||
         styled_hidden(element) || is_closed_dialog(element);
}

enum class Context { Text, InLink, Excluded };

struct NodeRange {
  std::size_t start;
  std::size_t end;
  RegionKind kind;
};

// An `a` element in shown content: its href as parsed, where its start tag begins in the content (npos for
// one the parser made up) and the source ranges of the text nodes inside it.
struct LinkElement {
  std::string href;
  bool has_href = false;
  std::size_t at = npos;
  std::vector<std::pair<std::size_t, std::size_t>> texts;  // what a reader reads of it
  std::size_t end = 0;                                      // the end of its last text node, read or not
};

// Text inside a link that the page keeps from the reader's eyes: an icon marked aria-hidden, or the words
// WordPress's themes give screen readers alone. It stands in the page, but is no part of the link's words.
bool unread_in_link(const GumboElement& element) {
  if (const GumboAttribute* hidden = gumbo_get_attribute(&element.attributes, "aria-hidden"))
    if (ascii_lower(text::trim_white_space(hidden->value)) == "true") return true;
  const GumboAttribute* classes = gumbo_get_attribute(&element.attributes, "class");
  if (!classes) return false;
  std::string_view list = classes->value;
  while (!list.empty()) {
    std::size_t from = 0;
    while (from < list.size() && html::is_tag_space(list[from])) ++from;
    std::size_t to = from;
    while (to < list.size() && !html::is_tag_space(list[to])) ++to;
    if (list.substr(from, to - from) == "screen-reader-text") return true;
    list.remove_prefix(to);
  }
  return false;
}

struct ShownTree {
  std::vector<NodeRange> nodes;  // sorted and disjoint
  std::vector<LinkElement> links;
  ByteRanges held;               // text nodes inside excluded elements, in no order
};

constexpr std::size_t kNoLink = static_cast<std::size_t>(-1);

// Text nodes the parser places where a browser shows them, with their source ranges, and the links that
// hold them.
ShownTree shown_tree(std::string_view html, const BodyParse& parse) {
  ShownTree tree;
  std::vector<NodeRange>& nodes = tree.nodes;
  const GumboNode* root = parse.document();
  if (!root) return tree;
  struct Frame {
    const GumboNode* node;
    Context context;
    std::size_t link;  // index into tree.links of the outermost link around the node
    bool unread;       // inside that link, in text the page keeps from the reader's eyes
  };
  std::vector<Frame> stack{{root, Context::Text, kNoLink, false}};
  while (!stack.empty()) {
    auto [node, context, link, unread] = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      const GumboText& text = node->v.text;
      const std::size_t start = parse.content_offset(text.start_pos.offset);
      if (start == std::string_view::npos) continue;
      const std::size_t end = start + text.original_text.length;
      if (context == Context::Excluded) {
        if (end <= html.size()) tree.held.emplace_back(start, end);
        continue;
      }
      nodes.push_back({start, end, context == Context::InLink ? RegionKind::InLink : RegionKind::Text});
      if (link != kNoLink) {
        LinkElement& holder = tree.links[link];
        if (!unread) holder.texts.emplace_back(start, end);
        holder.end = std::max(holder.end, end);
      }
      continue;
    }
    const GumboVector* children = nullptr;
    Context inner = context;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& element = node->v.element;
      children = &element.children;
      if (excludes_contents(node)) {
        inner = Context::Excluded;
      } else if (element.tag == GUMBO_TAG_A && inner == Context::Text) {
        inner = Context::InLink;
        LinkElement found;
        if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
          found.href = href->value;
          found.has_href = true;
        }
        if (element.original_tag.length > 0) found.at = parse.content_offset(element.start_pos.offset);
        link = tree.links.size();
        tree.links.push_back(std::move(found));
      } else if (link != kNoLink && !unread && unread_in_link(element)) {
        unread = true;
      }
    }
    if (!children) continue;
    for (unsigned i = children->length; i > 0; --i)
      stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), inner, link, unread});
  }
  std::sort(nodes.begin(), nodes.end(), [](const NodeRange& a, const NodeRange& b) { return a.start < b.start; });
  // Two nodes claiming the same bytes means the parser and the source disagree: trust neither.
  std::vector<NodeRange> disjoint;
  for (const auto& node : nodes) {
    if (!disjoint.empty() && node.start < disjoint.back().end) {
      disjoint.back().end = disjoint.back().start;
      continue;
    }
    if (node.end > html.size()) continue;
    disjoint.push_back(node);
  }
  nodes = std::move(disjoint);
  return tree;
}

using Ranges = ByteRanges;

}  // namespace

namespace {

// The character data of `s` as scan_character_data gives it; `stop` is set to the end of a plaintext
// start tag, after which nothing is read, and left alone when the scan reads on to the end.
std::vector<std::pair<std::size_t, std::size_t>> scan_character_data(std::string_view s, std::size_t& stop) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t run_start = 0;
  std::size_t p = 0;
  auto close_run = [&](std::size_t at) {
    if (at > run_start) runs.emplace_back(run_start, at);
  };
  while ((p = s.find('<', p)) != npos) {
    if (html::opens_tag(s, p)) {
      close_run(p);
      const html::Tag tag = html::read_tag(s, p);
      if (tag.end == npos) return runs;  // the input ends inside the tag
      p = tag.end;
      if (!tag.is_end && tag.tag == GUMBO_TAG_PLAINTEXT) {
        stop = p;
        return runs;
      }
      if (!tag.is_end && html::has_raw_contents(tag.tag, true)) p = html::raw_contents_end(s, p, tag.name);
      run_start = p;
      continue;
    }
    const std::size_t end = html::declaration_end(s, p);
    if (end == npos) {
      ++p;  // a '<' that opens no markup is text
      continue;
    }
    close_run(p);
    p = run_start = end;
  }
  close_run(s.size());
  return runs;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> scan_character_data(std::string_view s) {
  std::size_t stop = npos;
  return scan_character_data(s, stop);
}

std::size_t character_data_scan_stop(std::string_view s) {
  std::size_t stop = npos;
  scan_character_data(s, stop);
  return stop;
}

namespace {

// Where the markup scan and the parser's shown text nodes agree, less WordPress's own markup.
std::vector<TextRegion> regions_of(const Ranges& runs, const std::vector<NodeRange>& nodes, const Ranges& markup) {
  std::vector<TextRegion> regions;
  std::size_t first = 0;
  for (const auto& [run_start, run_end] : runs) {
    while (first < nodes.size() && nodes[first].end <= run_start) ++first;
    for (std::size_t k = first; k < nodes.size() && nodes[k].start < run_end; ++k) {
      const std::size_t start = std::max(run_start, nodes[k].start);
      const std::size_t end = std::min(run_end, nodes[k].end);
      if (start < end) regions.push_back({start, end, nodes[k].kind});
    }
  }
  return regions_without(regions, markup);
}

// Whether the regions (sorted, disjoint) cover every byte of [start, end).
bool covered(const std::vector<TextRegion>& regions, std::size_t start, std::size_t end) {
  auto it = std::lower_bound(regions.begin(), regions.end(), start,
                             [](const TextRegion& r, std::size_t at) { return r.end <= at; });
  std::size_t from = start;
  for (; it != regions.end() && from < end; ++it) {
    if (it->start > from) return false;
    from = std::max(from, it->end);
  }
  return from >= end;
}

}  // namespace

std::vector<TextRegion> regions_without(const std::vector<TextRegion>& regions, const ByteRanges& cut) {
  if (cut.empty()) return regions;
  std::vector<TextRegion> out;
  std::size_t first = 0;
  for (const auto& region : regions) {
    while (first < cut.size() && cut[first].second <= region.start) ++first;
    std::size_t from = region.start;
    for (std::size_t k = first; k < cut.size() && cut[k].first < region.end; ++k) {
      if (cut[k].first > from) out.push_back({from, cut[k].first, region.kind});
      from = std::max(from, cut[k].second);
    }
    if (from < region.end) out.push_back({from, region.end, region.kind});
  }
  return out;
}


std::vector<TextRegion> find_text_regions(std::string_view html, const ShortcodeNames& names) {
  std::optional<BodyParse> parse;
  return find_text_regions(html, names, parse);
}

std::vector<TextRegion> find_text_regions(std::string_view html, const ShortcodeNames& names,
                                          std::optional<BodyParse>& parse) {
  return find_text_regions(html, find_shortcodes(html, names), parse);
}

namespace {

// Addresses and every tag WordPress reads as a shortcode's: text of its own markup, not prose.
Ranges wordpress_markup_text(std::string_view html, const Shortcodes& shortcodes) {
  Ranges markup = find_address_text(html);
  const Ranges attribute_tags = find_attribute_shortcode_tags(html);
  markup.insert(markup.end(), attribute_tags.begin(), attribute_tags.end());
  markup.insert(markup.end(), shortcodes.tags.begin(), shortcodes.tags.end());
  return markup;
}

}  // namespace

std::vector<TextRegion> find_text_regions(std::string_view html, const Shortcodes& shortcodes,
                                          std::optional<BodyParse>& parse) {
  const Ranges runs = scan_character_data(html);
  // Content without character data has no regions whatever its tree: no parse for it.
  if (runs.empty()) return {};
  Ranges markup = wordpress_markup_text(html, shortcodes);
  markup.insert(markup.end(), shortcodes.captions.begin(), shortcodes.captions.end());
  if (!parse) parse.emplace(html);
  return regions_of(runs, shown_tree(html, *parse).nodes, merged_ranges(std::move(markup)));
}

std::vector<TextRegion> find_text_regions(std::string_view html, const Shortcodes& shortcodes,
                                          std::optional<BodyParse>& parse, ByteRanges& no_link_text) {
  const Ranges runs = scan_character_data(html);
  // Content without character data (a script alone) still holds text, but leaves the caller no tree: there
  // is no region a proof would need one for.
  std::optional<BodyParse> own;
  if (!parse) (runs.empty() ? own : parse).emplace(html);
  ShownTree tree = shown_tree(html, parse ? *parse : *own);
  Ranges markup = wordpress_markup_text(html, shortcodes);
  Ranges held = std::move(tree.held);
  held.insert(held.end(), shortcodes.captions.begin(), shortcodes.captions.end());
  no_link_text = ranges_without(merged_ranges(std::move(held)), merged_ranges(markup));
  if (runs.empty()) return {};
  markup.insert(markup.end(), shortcodes.captions.begin(), shortcodes.captions.end());
  return regions_of(runs, tree.nodes, merged_ranges(std::move(markup)));
}

std::vector<TextRegion> find_rendered_text_regions(std::string_view html) {
  const Ranges runs = scan_character_data(html);
  if (runs.empty()) return {};
  return regions_of(runs, shown_tree(html, BodyParse(html)).nodes, {});
}

std::vector<ShownLink> find_shown_links(std::string_view html) {
  std::vector<ShownLink> out;
  const ShownTree tree = shown_tree(html, BodyParse(html));
  if (tree.links.empty()) return out;
  // Address text is left in: it takes no new link, but an existing link may well read as an address.
  const auto regions = regions_of(scan_character_data(html), tree.nodes, {});
  for (const auto& link : tree.links) {
    if (!link.has_href || link.at == npos || link.at >= html.size()) continue;
    auto texts = link.texts;
    std::sort(texts.begin(), texts.end());
    bool shown = !texts.empty();
    std::string text;
    for (const auto& [start, end] : texts) {
      if (!covered(regions, start, end)) {
        shown = false;
        break;
      }
      text.append(html.substr(start, end - start));
    }
    if (shown) out.push_back({link.href, link.at, std::move(text), link.end});
  }
  return out;
}

}  // namespace orvane::analyzer
