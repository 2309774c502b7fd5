#include "analyzer/html_text_regions.hpp"

#include <algorithm>
#include <array>
#include <string>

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
      return true;
    default:
      return false;
  }
}

enum class Context { Text, InLink, Excluded };

struct NodeRange {
  std::size_t start;
  std::size_t end;
  RegionKind kind;
};

// Text nodes the parser places where a browser shows them, with their source ranges.
std::vector<NodeRange> shown_text_nodes(std::string_view html) {
  const BodyParse parse(html);
  std::vector<NodeRange> nodes;
  const GumboNode* root = parse.document();
  if (!root) return nodes;
  std::vector<std::pair<const GumboNode*, Context>> stack{{root, Context::Text}};
  while (!stack.empty()) {
    auto [node, context] = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
      if (context == Context::Excluded) continue;
      const GumboText& text = node->v.text;
      const std::size_t start = parse.content_offset(text.start_pos.offset);
      if (start == std::string_view::npos) continue;
      nodes.push_back({start, start + text.original_text.length,
                       context == Context::InLink ? RegionKind::InLink : RegionKind::Text});
      continue;
    }
    const GumboVector* children = nullptr;
    Context inner = context;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& element = node->v.element;
      children = &element.children;
      if (node->type == GUMBO_NODE_TEMPLATE || element.tag_namespace != GUMBO_NAMESPACE_HTML ||
          excludes_links(element.tag))
        inner = Context::Excluded;
      else if (element.tag == GUMBO_TAG_A && inner == Context::Text)
        inner = Context::InLink;
    }
    if (!children || inner == Context::Excluded) continue;
    for (unsigned i = children->length; i > 0; --i)
      stack.emplace_back(static_cast<const GumboNode*>(children->data[i - 1]), inner);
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
  return disjoint;
}

}  // namespace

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

std::vector<TextRegion> find_text_regions(std::string_view html) {
  std::vector<TextRegion> regions;
  const auto runs = scan_character_data(html);
  if (runs.empty()) return regions;
  const auto nodes = shown_text_nodes(html);
  std::size_t first = 0;
  for (const auto& [run_start, run_end] : runs) {
    while (first < nodes.size() && nodes[first].end <= run_start) ++first;
    for (std::size_t k = first; k < nodes.size() && nodes[k].start < run_end; ++k) {
      const std::size_t start = std::max(run_start, nodes[k].start);
      const std::size_t end = std::min(run_end, nodes[k].end);
      if (start < end) regions.push_back({start, end, nodes[k].kind});
    }
  }
  return regions;
}

}  // namespace orvane::analyzer
