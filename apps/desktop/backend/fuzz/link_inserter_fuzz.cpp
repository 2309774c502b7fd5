// libFuzzer target of the link inserter. Input: a keyword line, then the HTML. Every link the inserter makes
// must leave the bytes around it alone and parse as exactly one more element, an `a` to the given address
// holding the matched text, outside every heading, shortcode tag and address; asking beyond the last linkable
// occurrence must fail.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "analyzer/link_inserter.hpp"

namespace {

constexpr std::string_view kUrl = "https://site.test/x?a=1&b=2";
constexpr std::string_view kPrefix = "<!DOCTYPE html><html><head></head><body>";

void require(bool ok) {
  if (!ok) std::abort();
}

struct Census {
  std::size_t elements = 0;
  std::size_t new_links = 0;
  std::size_t new_links_in_headings = 0;
  std::string new_link_text;
};

bool is_heading(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6:
      return node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
    default:
      return false;
  }
}

void count(const GumboNode* node, Census& census, int headings = 0) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE && node->type != GUMBO_NODE_DOCUMENT) return;
  const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  if (node->type != GUMBO_NODE_DOCUMENT) {
    ++census.elements;
    const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href");
    if (node->type == GUMBO_NODE_ELEMENT && is_heading(node)) ++headings;
    if (node->v.element.tag == GUMBO_TAG_A && href && kUrl == href->value) {
      ++census.new_links;
      if (headings > 0) ++census.new_links_in_headings;
      for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) census.new_link_text += child->v.text.text;
      }
    }
  }
  for (unsigned i = 0; i < children.length; ++i) count(static_cast<const GumboNode*>(children.data[i]), census, headings);
}

// Whether bytes [s, e) touch a shortcode tag ('[' and a name up to the first ']') or a word between ASCII
// blanks and brackets that holds "://", begins with "www." or has two '/' or more.
bool in_wordpress_markup(std::string_view doc, std::size_t s, std::size_t e) {
  for (std::size_t open = doc.find('['); open != std::string_view::npos; open = doc.find('[', open + 1)) {
    std::size_t p = open + 1;
    if (p < doc.size() && doc[p] == '/') ++p;
    const std::size_t name = p;
    while (p < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[p])) || doc[p] == '_' || doc[p] == '-')) ++p;
    if (p == name || p >= doc.size() || doc[p] == '\0' || !std::strchr(" \t\n\r\f/]", doc[p])) continue;
    const std::size_t close = doc.find(']', p);
    if (close == std::string_view::npos) break;
    if (open < e && s <= close) return true;
    open = close;
  }
  std::size_t word = 0;
  for (std::size_t i = 0; i <= doc.size(); ++i) {
    if (i < doc.size() && (doc[i] == '\0' || !std::strchr(" \t\n\r\f\v<>", doc[i]))) continue;
    const std::string_view w = doc.substr(word, i - word);
    const bool address = w.find("://") != std::string_view::npos || w.substr(0, 4) == "www." ||
                         std::count(w.begin(), w.end(), '/') >= 2;
    if (address && word < e && s < i) return true;
    word = i + 1;
  }
  return false;
}

Census census_of(std::string_view html) {
  std::string source(kPrefix);
  source.append(html);
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, source.data(), source.size());
  Census census;
  count(out->document, census);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return census;
}

void check_link(std::string_view content, const std::string& after, const Census& before) {
  const std::string open = "<a href=\"" + orvane::analyzer::escape_html(kUrl) + "\">";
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
  require(!in_wordpress_markup(content, s, e));
  const Census now = census_of(after);
  require(now.elements == before.elements + 1);
  require(now.new_links == before.new_links + 1);
  require(now.new_links_in_headings == before.new_links_in_headings);
  require(before.new_links > 0 || now.new_link_text == content.substr(s, e - s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line = input.find('\n');
  if (line == std::string_view::npos || line > 64) return 0;
  const std::string_view keyword = input.substr(0, line);
  const std::string_view content = input.substr(line + 1);
  const std::uint32_t linkable = orvane::analyzer::count_insertable_occurrences(content, keyword);
  const Census before = census_of(content);
  for (std::uint32_t n : {1u, linkable}) {
    if (n == 0 || n > linkable) continue;
    auto result = orvane::analyzer::insert_link(content, keyword, kUrl, n);
    require(result.has_value());
    check_link(content, *result, before);
  }
  require(!orvane::analyzer::insert_link(content, keyword, kUrl, linkable + 1).has_value());
  return 0;
}
