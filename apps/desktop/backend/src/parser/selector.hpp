#pragma once
// A small CSS selector matcher over the gumbo tree. Supported: type and universal selectors,
// .class, #id, [attr], [attr=value] (value bare or quoted), the descendant (" ") and child (">")
// combinators, and comma-separated groups. Anything else fails to compile.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

namespace orvane::html {

class Selector {
 public:
  // Absent when `text` is empty or uses syntax outside the supported set.
  static std::optional<Selector> compile(std::string_view text);

  bool matches(const GumboNode* element) const;
  // Every element below `root` (not `root` itself) that matches, in document order.
  std::vector<const GumboNode*> select(const GumboNode* root) const;
  // The first of `select(root)`, found without walking past it; null when none matches. Give the
  // document node (HtmlTree::document) to include the <html> element itself.
  const GumboNode* first(const GumboNode* root) const;

  struct Compound {
    std::string tag;  // empty: any element
    GumboTag known_tag = GUMBO_TAG_UNKNOWN;  // the tag's enum when gumbo knows the name
    std::vector<std::string> classes;
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  };
  struct Step {
    Compound compound;
    bool child_of_previous = false;  // ">" before this step, else descendant
  };

 private:
  using Complex = std::vector<Step>;
  bool matches_complex(const GumboNode* element, const Complex& complex) const;
  std::vector<Complex> groups_;
};

}  // namespace orvane::html
