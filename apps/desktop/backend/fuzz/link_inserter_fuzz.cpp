// libFuzzer target of the link inserter. Input: a keyword line, then the raw HTML, and after a NUL byte the
// rendered form WordPress gives of it. Every link the inserter makes must leave the bytes around it alone and
// parse as exactly one more element, an `a` to the given address holding the matched text, outside every
// heading, caption, code, fallback content, hidden element and address; asking beyond the last linkable
// occurrence must fail.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gumbo.h>

#include "analyzer/link_inserter.hpp"
#include "base/html_entities.hpp"
#include "parser/gumbo_parse.hpp"
#include "support/wordpress_markup_oracle.hpp"

namespace {

constexpr std::string_view kUrl = "https://site.test/x?a=1&b=2";
constexpr std::string_view kPrefix = "<!DOCTYPE html><html><head></head><body>";

void require(bool ok) {
  if (!ok) std::abort();
}

struct Census {
  std::size_t elements = 0;
  std::size_t new_links = 0;
  std::size_t new_links_unseen = 0;  // in a heading, code, fallback content or a hidden element
  std::string new_link_text;
};

bool is_closed_dialog(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN || e.original_tag.length == 0) return false;
  GumboStringPiece name = e.original_tag;
  gumbo_tag_from_original_text(&name);
  std::string lower(name.data, name.length);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "dialog" && !gumbo_get_attribute(&e.attributes, "open");
}

bool hides_text(const GumboNode* node) {
  const GumboElement& e = node->v.element;
  if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  if (gumbo_get_attribute(&e.attributes, "hidden") || is_closed_dialog(e)) return true;
  if (const GumboAttribute* style = gumbo_get_attribute(&e.attributes, "style"))
    if (orvane::test_support::hidden_by_inline_style(style->value)) return true;
  switch (e.tag) {
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
    case GUMBO_TAG_CODE: case GUMBO_TAG_PRE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: case GUMBO_TAG_VAR:
    case GUMBO_TAG_VIDEO: case GUMBO_TAG_AUDIO: case GUMBO_TAG_CANVAS: case GUMBO_TAG_OBJECT: case GUMBO_TAG_FIGCAPTION:
      return true;
    default:
      return false;
  }
}

void count(const GumboNode* node, Census& census, int unseen = 0) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE && node->type != GUMBO_NODE_DOCUMENT) return;
  const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  if (node->type != GUMBO_NODE_DOCUMENT) {
    ++census.elements;
    const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href");
    if (node->type == GUMBO_NODE_ELEMENT && hides_text(node)) ++unseen;
    if (node->v.element.tag == GUMBO_TAG_A && href && kUrl == href->value) {
      ++census.new_links;
      if (unseen > 0) ++census.new_links_unseen;
      for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        // As written, character references and all: the link wraps the content's own bytes.
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE)
          census.new_link_text.append(child->v.text.original_text.data, child->v.text.original_text.length);
      }
    }
  }
  for (unsigned i = 0; i < children.length; ++i) count(static_cast<const GumboNode*>(children.data[i]), census, unseen);
}

// Absent when gumbo gives up on the markup.
std::optional<Census> census_of(std::string_view html) {
  std::string source(kPrefix);
  source.append(html);
  const orvane::html::GumboParse parse(source);
  if (!parse.output()) return std::nullopt;
  // The bound holds for the tree gumbo built, whatever shape led there.
  require(orvane::html::element_depth(parse.output()->document) <= orvane::html::kMaxNestingDepth + 2);
  Census census;
  count(parse.output()->document, census);
  return census;
}

// The bytes of `content` the link wraps.
std::pair<std::size_t, std::size_t> check_link(std::string_view content, const std::string& after, const Census& before) {
  const std::string open = "<a href=\"" + orvane::html::escape(kUrl) + "\">";
  require(after.size() == content.size() + open.size() + 4);
  std::size_t s = 0;
  while (s < content.size() && content[s] == after[s]) ++s;
  s = after.rfind(open, s);
  require(s != std::string::npos);
  const std::size_t close = after.find("</a>", s + open.size());
  require(close != std::string::npos);
  const std::size_t e = close - open.size();
  require(after.compare(0, s, content.substr(0, s)) == 0);
  require(after.compare(s + open.size(), e - s, content.substr(s, e - s)) == 0);
  require(after.compare(close + 4, std::string::npos, content.substr(e)) == 0);
  require(!orvane::test_support::in_wordpress_markup(content, s, e));
  const std::optional<Census> parsed = census_of(after);
  require(parsed.has_value());
  const Census& now = *parsed;
  require(now.elements == before.elements + 1);
  require(now.new_links == before.new_links + 1);
  require(now.new_links_unseen == before.new_links_unseen);
  require(before.new_links > 0 || now.new_link_text == content.substr(s, e - s));
  return {s, e};
}

// The link just made is the one "already present" finds: shown, to the address, its text the keyword.
void check_present(std::string_view keyword, const std::string& after) {
  require(orvane::analyzer::holds_link(after, keyword, kUrl));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  if (line == std::string_view::npos || line > 64) return 0;
  const std::string_view keyword = input.substr(0, line);
  std::string_view content = input.substr(line + 1);
  // A NUL byte parts the raw content from WordPress's rendered form of it; without one, both are the same.
  std::string_view rendered = content;
  if (const std::size_t nul = content.find('\0'); nul != std::string_view::npos) {
    rendered = content.substr(nul + 1);
    content = content.substr(0, nul);
  }
  const orvane::analyzer::PostContent pair{content, rendered};
  const std::uint32_t linkable = orvane::analyzer::count_insertable_occurrences(pair, keyword);
  const std::optional<Census> census = census_of(content);
  if (!census) {
    // No tree to prove a link against: nothing is linkable.
    require(linkable == 0 && !orvane::analyzer::place_link(pair, keyword, kUrl, 1).has_value());
    return 0;
  }
  const Census& before = *census;
  for (std::uint32_t n : {1u, linkable}) {
    if (n == 0 || n > linkable) continue;
    auto result = orvane::analyzer::place_link(pair, keyword, kUrl, n);
    require(result.has_value());
    require(check_link(content, result->content, before) == std::make_pair(result->start, result->end));
    if (rendered == content) check_present(keyword, result->content);
  }
  require(!orvane::analyzer::place_link(pair, keyword, kUrl, linkable + 1).has_value());
  return 0;
}
