#include "analyzer/insertion_check.hpp"

#include <algorithm>

#include <gumbo.h>

#include "analyzer/body_parse.hpp"
#include "parser/html_tree.hpp"

namespace orvane::analyzer {

namespace {

// A tree as a flat list of tokens: elements open and close, adjacent texts are joined. The inserted links
// a check looks for are left out of the list (their text joins their neighbours) and checked on their own.
class TreeTokens {
 public:
  TreeTokens(const BodyParse& parse, const std::vector<InsertedLink>& wanted, std::string_view href)
      : parse_(parse), wanted_(wanted), href_(href) {}

  std::vector<std::string> tokens;
  std::size_t found = 0;   // elements standing where an inserted link should start
  bool wanted_ok = true;   // each of them is the link expected there

  void build(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      bool closing;
      int link_depth;  // `a` elements open around the node
    };
    std::vector<Frame> stack{{root, false, 0}};
    while (!stack.empty()) {
      Frame frame = stack.back();
      stack.pop_back();
      const GumboNode* node = frame.node;
      if (frame.closing) {
        tokens.emplace_back(")");
        continue;
      }
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          add_text(node->type == GUMBO_NODE_CDATA ? 'C' : 'T', node->v.text.text);
          continue;
        case GUMBO_NODE_COMMENT:
          tokens.emplace_back(std::string("!") + node->v.text.text);
          continue;
        case GUMBO_NODE_DOCUMENT:
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          break;
      }
      const GumboVector* children =
          node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children : &node->v.element.children;
      int link_depth = frame.link_depth;
      if (node->type != GUMBO_NODE_DOCUMENT) {
        if (const InsertedLink* wanted = wanted_at(node)) {
          ++found;
          if (frame.link_depth != 0 || !is_expected_link(node, *wanted)) wanted_ok = false;
          ++link_depth;
        } else {
          tokens.push_back(describe_element(node));
          stack.push_back({node, true, 0});
          if (node->v.element.tag == GUMBO_TAG_A) ++link_depth;
        }
      }
      for (unsigned i = children->length; i > 0; --i)
        stack.push_back({static_cast<const GumboNode*>(children->data[i - 1]), false, link_depth});
    }
  }

 private:
  void add_text(char kind, const char* text) {
    if (!tokens.empty() && !tokens.back().empty() && tokens.back()[0] == kind) {
      tokens.back().append(text);
      return;
    }
    tokens.emplace_back(1, kind);
    tokens.back().append(text);
  }

  static std::string describe_element(const GumboNode* node) {
    const GumboElement& e = node->v.element;
    std::string out = "<";
    out += std::to_string(static_cast<int>(e.tag_namespace));
    out += ':';
    out += html::local_name(node);
    if (node->type == GUMBO_NODE_TEMPLATE) out += ":template";
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      out += '\x1f';
      out += std::to_string(static_cast<int>(attr->attr_namespace));
      out += ':';
      out += attr->name;
      out += '=';
      out += attr->value;
    }
    return out;
  }

  // The inserted link whose start tag is this element's, if any (the list is in content order).
  const InsertedLink* wanted_at(const GumboNode* node) const {
    if (wanted_.empty() || node->type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboElement& e = node->v.element;
    if (e.tag != GUMBO_TAG_A || e.original_tag.length == 0) return nullptr;
    const std::size_t at = parse_.content_offset(e.start_pos.offset);
    auto it = std::lower_bound(wanted_.begin(), wanted_.end(), at,
                               [](const InsertedLink& link, std::size_t pos) { return link.at < pos; });
    return it != wanted_.end() && it->at == at ? &*it : nullptr;
  }

  bool is_expected_link(const GumboNode* node, const InsertedLink& wanted) const {
    const GumboElement& e = node->v.element;
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML || node->parse_flags != GUMBO_INSERTION_NORMAL) return false;
    if (e.attributes.length != 1) return false;
    const auto* attr = static_cast<const GumboAttribute*>(e.attributes.data[0]);
    if (std::string_view(attr->name) != "href" || std::string_view(attr->value) != href_) return false;
    if (e.children.length != 1) return false;
    const auto* child = static_cast<const GumboNode*>(e.children.data[0]);
    if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE) return false;
    // The source of the text, not its decoded form: the link wraps "men&#8217;s" as written.
    const GumboStringPiece& source = child->v.text.original_text;
    return std::string_view(source.data, source.length) == wanted.text;
  }

  const BodyParse& parse_;
  const std::vector<InsertedLink>& wanted_;
  std::string_view href_;
};

struct Reading {
  bool parsed = false;  // false for content nested too deep to have a tree
  std::vector<std::string> tokens;
  std::size_t found = 0;
  bool wanted_ok = true;
};

Reading read_tree(const BodyParse& parse, const std::vector<InsertedLink>& wanted, std::string_view href) {
  TreeTokens walker(parse, wanted, href);
  if (!parse.document()) return {};
  walker.build(parse.document());
  return {true, std::move(walker.tokens), walker.found, walker.wanted_ok};
}

}  // namespace

InsertionCheck::InsertionCheck(std::string_view before) : InsertionCheck(BodyParse(before)) {}

InsertionCheck::InsertionCheck(const BodyParse& before) {
  Reading reading = read_tree(before, {}, {});
  parsed_ = reading.parsed;
  tokens_ = std::move(reading.tokens);
}

bool InsertionCheck::accepts(std::string_view after, std::size_t at, std::string_view href,
                             std::string_view text) const {
  return accepts_all(after, {InsertedLink{at, text}}, href);
}

bool InsertionCheck::accepts_all(std::string_view after, const std::vector<InsertedLink>& links,
                                 std::string_view href) const {
  // Without both trees there is no proof.
  if (!parsed_) return false;
  const Reading reading = read_tree(BodyParse(after), links, href);
  return reading.parsed && reading.found == links.size() && reading.wanted_ok && reading.tokens == tokens_;
}

}  // namespace orvane::analyzer
