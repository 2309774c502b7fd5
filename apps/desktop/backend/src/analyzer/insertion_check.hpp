#pragma once
// The proof that an inserted link changed nothing but itself: the new HTML is parsed as a browser
// would parse it and compared with the old one, node for node.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::analyzer {

class BodyParse;

// What one document parses to, kept for comparing many candidate insertions against it.
// One inserted link as a check expects it: its start tag's byte position in the new HTML and its text.
struct InsertedLink {
  std::size_t at = 0;
  std::string_view text;
};

class InsertionCheck {
 public:
  // `before` is parsed once, as the contents of a page's body; it must outlive the check.
  explicit InsertionCheck(std::string_view before);
  // The same from a parse of `before` the caller already holds; the parse need not outlive the check.
  explicit InsertionCheck(const BodyParse& before);

  // True when `after` parses to exactly the tree of `before` with one element added: an HTML `a`
  // whose start tag begins at byte `at` of `after`, whose only attribute is href with the value `href`,
  // whose only child is a text written in `after` exactly as `text` (character references as they
  // stand), and which lies inside no other link. Text around it must read as before once the element is
  // taken away (split text nodes join again). False whenever either document is nested too deep to be
  // parsed (see BodyParse).
  bool accepts(std::string_view after, std::size_t at, std::string_view href, std::string_view text) const;

  // The same for several links inserted at once, all to `href`, given in content order.
  bool accepts_all(std::string_view after, const std::vector<InsertedLink>& links, std::string_view href) const;

 private:
  bool parsed_ = false;
  std::vector<std::string> tokens_;
};

}  // namespace orvane::analyzer
