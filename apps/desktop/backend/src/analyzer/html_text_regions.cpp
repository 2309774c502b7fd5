#include "analyzer/html_text_regions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include <gumbo.h>

#include "analyzer/body_parse.hpp"
#include "base/ascii.hpp"

namespace orvane::analyzer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The tokenizer's white space; a carriage return is a line feed once the input stream is normalised.
bool is_tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }

bool starts_with_at(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.size() - std::min(at, s.size()) >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

bool starts_with_ci_at(std::string_view s, std::size_t at, std::string_view lower_prefix) {
  if (s.size() - std::min(at, s.size()) < lower_prefix.size()) return false;
  for (std::size_t k = 0; k < lower_prefix.size(); ++k)
    if (ascii_lower(s[at + k]) != lower_prefix[k]) return false;
  return true;
}

// `opener` ("</style", "<script") at `at`, in any letter case, followed by what ends a tag name.
bool tag_name_at(std::string_view s, std::size_t at, std::string_view opener) {
  if (!starts_with_ci_at(s, at, opener)) return false;
  const std::size_t next = at + opener.size();
  return next < s.size() && (is_tag_space(s[next]) || s[next] == '/' || s[next] == '>');
}

struct Tag {
  std::size_t end = npos;  // just after its '>'; npos when the input ends inside the tag
  std::string name;        // lower case
  bool is_end = false;
};

// A start or end tag whose '<' is at `at` (the caller has seen '<' + letter or "</" + letter).
Tag read_tag(std::string_view s, std::size_t at) {
  Tag tag;
  std::size_t p = at + 1;
  if (s[p] == '/') {
    tag.is_end = true;
    ++p;
  }
  const std::size_t n = s.size();
  while (p < n && !is_tag_space(s[p]) && s[p] != '/' && s[p] != '>') tag.name.push_back(ascii_lower(s[p++]));
  for (;;) {
    while (p < n && (is_tag_space(s[p]) || s[p] == '/')) ++p;
    if (p >= n) return tag;
    if (s[p] == '>') {
      tag.end = p + 1;
      return tag;
    }
    ++p;  // the first character of an attribute name may be anything, '=' included
    while (p < n && !is_tag_space(s[p]) && s[p] != '/' && s[p] != '>' && s[p] != '=') ++p;
    while (p < n && is_tag_space(s[p])) ++p;
    if (p >= n || s[p] != '=') continue;
    ++p;
    while (p < n && is_tag_space(s[p])) ++p;
    if (p >= n) return tag;
    if (s[p] == '"' || s[p] == '\'') {
      const std::size_t close = s.find(s[p], p + 1);
      if (close == npos) return tag;
      p = close + 1;
    } else if (s[p] != '>') {
      while (p < n && !is_tag_space(s[p]) && s[p] != '>') ++p;
    }
  }
}

// Just after the first '>' at or after `from`, or the end of the input.
std::size_t after_gt(std::string_view s, std::size_t from) {
  const std::size_t gt = s.find('>', from);
  return gt == npos ? s.size() : gt + 1;
}

// The end of a comment whose "<!--" is at `at`.
std::size_t comment_end(std::string_view s, std::size_t at) {
  const std::size_t body = at + 4;
  if (starts_with_at(s, body, ">")) return body + 1;    // "<!-->"
  if (starts_with_at(s, body, "->")) return body + 2;   // "<!--->"
  const std::size_t plain = s.find("-->", body);
  const std::size_t bang = s.find("--!>", body);
  if (plain == npos && bang == npos) return s.size();
  if (bang == npos || (plain != npos && plain < bang)) return plain + 3;
  return bang + 4;
}

// The end of the markup whose '<' is at `at`, for everything but start and end tags: comments,
// declarations, processing instructions and the other bogus comments. npos when `at` starts text.
std::size_t declaration_end(std::string_view s, std::size_t at) {
  const std::size_t next = at + 1;
  if (next >= s.size()) return npos;
  if (s[next] == '!') {
    if (starts_with_at(s, at, "<!--")) return comment_end(s, at);
    return after_gt(s, next);
  }
  if (s[next] == '?') return after_gt(s, next);
  if (s[next] == '/') {
    if (next + 1 >= s.size()) return npos;  // "</" at the end is text
    if (s[next + 1] == '>') return next + 2;  // "</>" is dropped
    return after_gt(s, next);                 // "</" + anything but a letter
  }
  return npos;
}

// Where the contents of a script element that start at `from` end: the '<' of its end tag, with the
// tokenizer's escaped and double-escaped states, or the end of the input.
std::size_t script_end(std::string_view s, std::size_t from) {
  enum class State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
  State state = State::Data;
  std::size_t p = from;
  while (p < s.size()) {
    const char c = s[p];
    switch (state) {
      case State::Data:
        if (c == '<') {
          if (tag_name_at(s, p, "</script")) return p;
          if (starts_with_at(s, p, "<!--")) {
            state = State::EscapedDashDash;
            p += 4;
            continue;
          }
        }
        break;
      case State::Escaped:
      case State::EscapedDash:
      case State::EscapedDashDash:
        if (c == '<') {
          if (tag_name_at(s, p, "</script")) return p;
          if (tag_name_at(s, p, "<script")) {
            state = State::Double;
            p += 7;
            continue;
          }
          state = State::Escaped;
        } else if (c == '-') {
          state = state == State::Escaped ? State::EscapedDash : State::EscapedDashDash;
        } else if (c == '>' && state == State::EscapedDashDash) {
          state = State::Data;
        } else {
          state = State::Escaped;
        }
        break;
      case State::Double:
      case State::DoubleDash:
      case State::DoubleDashDash:
        if (c == '<') {
          if (tag_name_at(s, p, "</script")) {
            state = State::Escaped;
            p += 8;
            continue;
          }
          state = State::Double;
        } else if (c == '-') {
          state = state == State::Double ? State::DoubleDash : State::DoubleDashDash;
        } else if (c == '>' && state == State::DoubleDashDash) {
          state = State::Data;
        } else {
          state = State::Double;
        }
        break;
    }
    ++p;
  }
  return s.size();
}

// The '<' of the end tag that closes a raw-text or RCDATA element named `name`, or the end of the input.
std::size_t raw_text_end(std::string_view s, std::size_t from, const std::string& name) {
  const std::string opener = "</" + name;
  for (std::size_t p = s.find('<', from); p != npos; p = s.find('<', p + 1))
    if (tag_name_at(s, p, opener)) return p;
  return s.size();
}

// Elements whose contents the tokenizer does not read as markup (with scripting on, as in a browser).
bool has_raw_contents(const std::string& name) {
  static constexpr std::array<std::string_view, 9> kRaw = {"style",    "xmp",      "iframe",   "noembed", "noframes",
                                                           "noscript", "textarea", "title",    "script"};
  return std::find(kRaw.begin(), kRaw.end(), name) != kRaw.end();
}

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
      return true;
    default:
      return false;
  }
}

// An inline style that takes the element out of the page. Read loosely (blanks and letter case dropped, any
// declaration of it anywhere): hiding too much only costs a link.
bool styled_hidden(const GumboElement& element) {
  const GumboAttribute* style = gumbo_get_attribute(&element.attributes, "style");
  if (!style) return false;
  std::string squeezed;
  for (const char* c = style->value; *c; ++c)
    if (!is_tag_space(*c) && *c != '\v') squeezed.push_back(ascii_lower(*c));
  return squeezed.find("display:none") != std::string::npos;
}

// An element whose contents a reader never sees as text, or may not see as the page puts them.
bool excludes_contents(const GumboNode* node) {
  const GumboElement& element = node->v.element;
  return node->type == GUMBO_NODE_TEMPLATE || element.tag_namespace != GUMBO_NAMESPACE_HTML ||
         excludes_links(element.tag) || gumbo_get_attribute(&element.attributes, "hidden") != nullptr ||
         styled_hidden(element);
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
  std::vector<std::pair<std::size_t, std::size_t>> texts;
};

struct ShownTree {
  std::vector<NodeRange> nodes;  // sorted and disjoint
  std::vector<LinkElement> links;
};

constexpr std::size_t kNoLink = static_cast<std::size_t>(-1);

// Text nodes the parser places where a browser shows them, with their source ranges, and the links that
// hold them.
ShownTree shown_tree(std::string_view html) {
  const BodyParse parse(html);
  ShownTree tree;
  std::vector<NodeRange>& nodes = tree.nodes;
  const GumboNode* root = parse.document();
  if (!root) return tree;
  struct Frame {
    const GumboNode* node;
    Context context;
    std::size_t link;  // index into tree.links of the outermost link around the node
  };
  std::vector<Frame> stack{{root, Context::Text, kNoLink}};
  while (!stack.empty()) {
    auto [node, context, link] = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      if (context == Context::Excluded) continue;
      const GumboText& text = node->v.text;
      const std::size_t start = parse.content_offset(text.start_pos.offset);
      if (start == std::string_view::npos) continue;
      const std::size_t end = start + text.original_text.length;
      nodes.push_back({start, end, context == Context::InLink ? RegionKind::InLink : RegionKind::Text});
      if (link != kNoLink) tree.links[link].texts.emplace_back(start, end);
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
      }
    }
    if (!children || inner == Context::Excluded) continue;
    for (unsigned i = children->length; i > 0; --i)
      stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), inner, link});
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

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// What ends or breaks a shortcode name as WordPress reads one: '&', '/', '<', '>', '[', ']', '=', white space
// and control characters. A registered name may hold anything else: "ux.banner", "ux:banner", any script.
bool ends_shortcode_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || std::string_view("&/<>[]=").find(c) != npos;
}

// Every "[name ...]" and "[/name ...]" up to its first ']' (a shortcode's attributes never hold one). The
// name runs to the first character that ends one; whatever follows it, the tag is a shortcode's.
Ranges shortcode_tags(std::string_view s) {
  Ranges out;
  for (std::size_t p = s.find('['); p != npos; p = s.find('[', p + 1)) {
    std::size_t q = p + 1;
    if (q < s.size() && s[q] == '/') ++q;
    const std::size_t name = q;
    while (q < s.size() && !ends_shortcode_name(s[q])) ++q;
    if (q == name || q >= s.size()) continue;
    const std::size_t close = s.find(']', q);
    if (close == npos) break;  // nothing after this can close a tag either
    out.emplace_back(p, close + 1);
    p = close;
  }
  return out;
}

bool is_shortcode_word_char(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// The content each opening tag encloses, from the tag up to the first closing tag "[/name]" of its name
// after it, wherever that stands. WordPress matches only registered names, and one matches where the next
// character is not a word character or '-': in "[ux.banner]" the name may be "ux" as well as "ux.banner",
// in "[name\u00a0x]" it is "name". Every such name is tried, at every '[' (one inside another tag's
// attributes included), against closing tags in any letter case, and the furthest reach taken. Too wide a
// reach only costs a link, while a link in enclosed content lands wherever the shortcode puts it: inside
// its own link, in a code listing, in a caption.
Ranges enclosed_content(std::string_view s) {
  struct Opener {
    std::size_t start;
    std::size_t end;
    std::string name;  // lower case
  };
  std::vector<Opener> openers;
  // Name in lower case -> name as written -> ends, in content order. WordPress compares names as written; the
  // first close of each spelling is a reach of its own.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::size_t>>> closers;
  std::size_t next_close = 0;
  for (std::size_t p = s.find('['); p != npos; p = s.find('[', p + 1)) {
    std::size_t q = p + 1;
    const bool closing = q < s.size() && s[q] == '/';
    if (closing) ++q;
    const std::size_t name = q;
    while (q < s.size() && !ends_shortcode_name(s[q])) ++q;
    if (q == name || q >= s.size()) continue;
    if (closing) {
      if (s[q] == ']') {
        const std::string_view written = s.substr(name, q - name);
        closers[ascii_lower(written)][std::string(written)].push_back(q + 1);
      }
      continue;
    }
    if (next_close < q) next_close = s.find(']', q);
    if (next_close == npos) break;  // no tag can end after this
    if (s[next_close - 1] == '/') continue;  // "[name/]" and "[name url=/x/]" enclose nothing
    openers.push_back({p, next_close + 1, ascii_lower(s.substr(name, q - name))});
  }
  Ranges out;
  if (closers.empty()) return out;
  for (const auto& opener : openers) {
    std::size_t reach = 0;
    const std::string& name = opener.name;
    for (std::size_t k = 1; k <= name.size(); ++k) {
      if (k < name.size() && is_shortcode_word_char(name[k])) continue;
      const auto it = closers.find(name.substr(0, k));
      if (it == closers.end()) continue;
      for (const auto& [written, ends] : it->second) {
        // A closing tag that ends past this opener's ']' starts after it.
        const auto close = std::upper_bound(ends.begin(), ends.end(), opener.end);
        if (close != ends.end()) reach = std::max(reach, *close);
      }
    }
    if (reach > 0) out.emplace_back(opener.start, reach);
  }
  return out;
}

// The byte length of the white space or tag bracket at `p` that ends a word of address text; 0 when
// there is none. Unicode spaces count: an address is never written across one.
std::size_t word_break_at(std::string_view s, std::size_t p) {
  const auto c = static_cast<unsigned char>(s[p]);
  if (c == '<' || c == '>' || c == '\v' || is_tag_space(static_cast<char>(c))) return 1;
  const auto at = [&](std::size_t k) { return p + k < s.size() ? static_cast<unsigned char>(s[p + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // NEL, no-break space
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;     // ogham space mark
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // medium mathematical space
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // ideographic space
  return 0;
}

// Quotes, brackets, an ellipsis and other punctuation in front of a word (a '/' is kept: it may begin
// a path).
std::size_t leading_punctuation(std::string_view w) {
  std::size_t b = 0;
  while (b < w.size()) {
    const auto c = static_cast<unsigned char>(w[b]);
    if (c < 0x80 && c != '/' && !is_ascii_alnum(static_cast<char>(c))) {
      ++b;
    } else if (c == 0xE2 && b + 2 < w.size() && static_cast<unsigned char>(w[b + 1]) == 0x80) {
      b += 3;  // U+2000 to U+203F: dashes, quotation marks, the ellipsis
    } else if (c == 0xC2 && b + 1 < w.size() &&
               (static_cast<unsigned char>(w[b + 1]) == 0xAB || static_cast<unsigned char>(w[b + 1]) == 0xBB)) {
      b += 2;  // guillemets
    } else {
      break;
    }
  }
  return b;
}

bool looks_like_address(std::string_view w) {
  if (w.find("://") != npos) return true;
  w.remove_prefix(leading_punctuation(w));
  if (w.empty()) return false;
  if (starts_with_ci_at(w, 0, "www.")) return true;
  const auto slashes = std::count(w.begin(), w.end(), '/');
  if (slashes == 0) return false;
  if (slashes >= 2 || w.front() == '/') return true;
  // One '/': a path after a host ("example.com/shoes"), or a word that ends in one ("shoes/").
  std::string_view end = w;
  while (!end.empty() && std::string_view(".,;:!?)]}\"'").find(end.back()) != npos) end.remove_suffix(1);
  if (!end.empty() && end.back() == '/') return true;
  const std::string_view host = w.substr(0, w.find('/'));
  for (std::size_t k = 1; k + 1 < host.size(); ++k)
    if (host[k] == '.' && is_ascii_alnum(host[k - 1]) && is_ascii_alnum(host[k + 1])) return true;
  return false;
}

// Words (runs between white space and tag brackets) that are address text.
Ranges address_words(std::string_view s) {
  Ranges out;
  std::size_t p = 0;
  while (p < s.size()) {
    if (const std::size_t gap = word_break_at(s, p)) {
      p += gap;
      continue;
    }
    const std::size_t start = p;
    while (p < s.size() && word_break_at(s, p) == 0) ++p;
    if (looks_like_address(s.substr(start, p - start))) out.emplace_back(start, p);
  }
  return out;
}

// `regions` without the bytes of `cut` (sorted, disjoint); a region may fall into several pieces.
std::vector<TextRegion> without(const std::vector<TextRegion>& regions, const Ranges& cut) {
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

}  // namespace

namespace {

// Sorted and disjoint: overlapping and touching ranges joined.
Ranges merged(Ranges all) {
  std::sort(all.begin(), all.end());
  Ranges out;
  for (const auto& range : all) {
    if (!out.empty() && range.first <= out.back().second)
      out.back().second = std::max(out.back().second, range.second);
    else
      out.push_back(range);
  }
  return out;
}

// Shortcode tags and the content they enclose.
Ranges shortcode_markup(std::string_view html) {
  Ranges all = shortcode_tags(html);
  const Ranges enclosed = enclosed_content(html);
  all.insert(all.end(), enclosed.begin(), enclosed.end());
  return all;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> find_wordpress_markup(std::string_view html) {
  Ranges all = shortcode_markup(html);
  const Ranges addresses = address_words(html);
  all.insert(all.end(), addresses.begin(), addresses.end());
  return merged(std::move(all));
}

std::vector<std::pair<std::size_t, std::size_t>> scan_character_data(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t run_start = 0;
  std::size_t p = 0;
  auto close_run = [&](std::size_t at) {
    if (at > run_start) runs.emplace_back(run_start, at);
  };
  while ((p = s.find('<', p)) != npos) {
    const std::size_t next = p + 1;
    const bool start_tag = next < s.size() && is_ascii_alpha(s[next]);
    const bool end_tag = next + 1 < s.size() && s[next] == '/' && is_ascii_alpha(s[next + 1]);
    if (start_tag || end_tag) {
      close_run(p);
      const Tag tag = read_tag(s, p);
      if (tag.end == npos) return runs;  // the input ends inside the tag
      p = tag.end;
      if (!tag.is_end && tag.name == "plaintext") return runs;
      if (!tag.is_end && has_raw_contents(tag.name))
        p = tag.name == "script" ? script_end(s, p) : raw_text_end(s, p, tag.name);
      run_start = p;
      continue;
    }
    const std::size_t end = declaration_end(s, p);
    if (end == npos) {
      p = next;  // a '<' that opens no markup is text
      continue;
    }
    close_run(p);
    p = run_start = end;
  }
  close_run(s.size());
  return runs;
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
  return without(regions, markup);
}

bool inside(const Ranges& ranges, std::size_t at) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(at, npos));
  return it != ranges.begin() && at < std::prev(it)->second;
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

std::vector<TextRegion> find_text_regions(std::string_view html) {
  const Ranges runs = scan_character_data(html);
  if (runs.empty()) return {};
  return regions_of(runs, shown_tree(html).nodes, find_wordpress_markup(html));
}

std::vector<ShownLink> find_shown_links(std::string_view html) {
  std::vector<ShownLink> out;
  const ShownTree tree = shown_tree(html);
  if (tree.links.empty()) return out;
  // Address text is left in: it takes no new link, but an existing link may well read as an address.
  const Ranges markup = merged(shortcode_markup(html));
  const auto regions = regions_of(scan_character_data(html), tree.nodes, markup);
  for (const auto& link : tree.links) {
    if (!link.has_href || link.at == npos || link.at >= html.size() || inside(markup, link.at)) continue;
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
    if (shown) out.push_back({link.href, link.at, std::move(text)});
  }
  return out;
}

}  // namespace orvane::analyzer
