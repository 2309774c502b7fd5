#pragma once
// A parsed HTML tree on gumbo: body-content parsing, element names,
// attributes and document-order walks. The tree owns its nodes; node pointers live as long as it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gumbo.h>

#include "parser/gumbo_parse.hpp"

namespace orvane::html {

class HtmlTree {
 public:
  // Both parse content nested deeper than kMaxNestingDepth without the tags past it (see html_nesting.hpp),
  // and content whose parse is refused all the same (see gumbo_parse.hpp) as its text alone.
  // Parses `html` as the content of a document's <body>.
  static HtmlTree parse_fragment(std::string_view html);
  // Parses `html` as a whole document.
  static HtmlTree parse_document(std::string_view html);

  HtmlTree(HtmlTree&& other) noexcept;
  HtmlTree& operator=(HtmlTree&&) = delete;
  HtmlTree(const HtmlTree&) = delete;
  HtmlTree& operator=(const HtmlTree&) = delete;

  // The root element: the <body> that holds the fragment's nodes (or the document's <html> element).
  const GumboNode* root() const;
  // The document node above the root (its doctype and top-level comments included).
  const GumboNode* document() const;

 private:
  HtmlTree(std::string_view html, bool fragment);
  // gumbo's nodes point into this buffer; held on the heap so a move keeps it in place.
  std::unique_ptr<std::string> source_;
  std::optional<GumboParse> parse_;
  const GumboNode* root_ = nullptr;
};

bool is_element(const GumboNode* node);
// Lower-case local name of an element ("a", "nav", or the tag as written for unknown elements).
std::string local_name(const GumboNode* element);
// The decoded value of an attribute; absent when the element has no such attribute.
std::optional<std::string_view> attribute(const GumboNode* element, std::string_view name);
// Text, white-space and CDATA nodes: their decoded contents. Absent for other node kinds.
std::optional<std::string_view> text_of(const GumboNode* node);

// Walk control returned by a visitor: descend into the node's children or skip them.
enum class Walk { Descend, SkipChildren };
// Visits `node` and every node below it in document order (parent before children).
void walk(const GumboNode* node, const std::function<Walk(const GumboNode*)>& visit);

}  // namespace orvane::html
