#include "parser/html_tree.hpp"

#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "parser/html_nesting.hpp"
#include "parser/html_tokens.hpp"

namespace orvane::html {

namespace {

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

}  // namespace

// gumbo 0.10.1's fragment algorithm reads uninitialised memory (on a <table>, for one), so a fragment
// is parsed as the body of a document instead: for body content the trees are the same.
constexpr std::string_view kBodyPrefix = "<!DOCTYPE html><html><head></head><body>";

HtmlTree HtmlTree::parse_fragment(std::string_view html) { return HtmlTree(html, true); }

HtmlTree HtmlTree::parse_document(std::string_view html) { return HtmlTree(html, false); }

HtmlTree::HtmlTree(std::string_view html, bool fragment) : source_(std::make_unique<std::string>()) {
  if (fragment) source_->append(kBodyPrefix);
  const std::size_t content_start = source_->size();
  source_->append(html);
  parse_.emplace(*source_);
  if (!parse_->output() && parse_->refusal() == ParseRefusal::kTooDeep) {
    // Past the nesting bound: the structure past it goes, its text stays (when the scan reads it so).
    const std::optional<std::string> shallow = without_deep_nesting(html);
    if (shallow && *shallow != html) {
      source_->resize(content_start);
      source_->append(*shallow);
      parse_.emplace(*source_);
    }
  }
  if (!parse_->output()) {
    // A refused parse: the text alone, which holds no markup to fail on or to grow a tree from.
    const std::string text = text_without_markup(std::string_view(*source_).substr(content_start));
    source_->resize(content_start);
    source_->append(text);
    parse_.emplace(*source_);
  }
  const GumboOutput* output = parse_->output();
  if (!output) return;
  root_ = output->root;
  if (!fragment || !root_) return;
  const GumboVector& children = root_->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) root_ = child;
  }
}

HtmlTree::HtmlTree(HtmlTree&& other) noexcept
    : source_(std::move(other.source_)), parse_(std::move(other.parse_)), root_(std::exchange(other.root_, nullptr)) {}

const GumboNode* HtmlTree::root() const { return root_; }

const GumboNode* HtmlTree::document() const { return parse_ && parse_->output() ? parse_->output()->document : nullptr; }

bool is_element(const GumboNode* node) {
  return node && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

std::string local_name(const GumboNode* element) {
  if (!is_element(element)) return {};
  const GumboElement& e = element->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  return ascii_lower(std::string_view(piece.data, piece.length));
}

std::optional<std::string_view> attribute(const GumboNode* element, std::string_view name) {
  if (!is_element(element)) return std::nullopt;
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == attr->name) return std::string_view(attr->value);
  }
  return std::nullopt;
}

std::optional<std::string_view> text_of(const GumboNode* node) {
  if (!node) return std::nullopt;
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      return std::string_view(node->v.text.text);
    default:
      return std::nullopt;
  }
}

void walk(const GumboNode* node, const std::function<Walk(const GumboNode*)>& visit) {
  if (!node) return;
  // Iterative so that deeply nested markup from the web cannot exhaust the stack.
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* current = stack.back();
    stack.pop_back();
    if (visit(current) == Walk::SkipChildren) continue;
    if (const GumboVector* kids = children_of(current)) {
      for (unsigned i = kids->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(kids->data[i - 1]));
    }
  }
}

}  // namespace orvane::html
