/*
 * Compiles a small subset of CSS selectors and matches them against a gumbo tree. Parsing yields
 * one group for each comma-separated alternative, and each group is a list of steps in written
 * order, with a flag for those joined by '>'. Matching runs the other way: the last step is tested
 * on the element, the earlier ones on its ancestors. Syntax outside the subset makes the whole
 * selector fail to compile, so no part of it is silently ignored.
 */
#include "parser/selector.hpp"

#include <cctype>

#include "base/ascii.hpp"
#include "parser/html_tree.hpp"

namespace orvane::html {

namespace {

bool is_name_char(char c) {
  // The cast is needed because isalnum is undefined for negative values. Bytes from 0x80 up are
  // accepted so that UTF-8 names stay whole.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A single-use parser: pos_ only moves forward, and nullopt from any level ends the parse.
class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : s_(text) {}

  // One bad alternative rejects the whole list. A trailing comma does too, as another selector
  // must follow it.
  std::optional<std::vector<std::vector<Selector::Step>>> parse() {
    std::vector<std::vector<Selector::Step>> groups;
    while (true) {
      auto complex = parse_complex();
      if (!complex) return std::nullopt;
      groups.push_back(std::move(*complex));
      skip_space();
      if (at_end()) return groups;
      if (s_[pos_] != ',') return std::nullopt;
      ++pos_;
    }
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  bool skip_space() {
    bool any = false;
    while (!at_end() && is_ascii_space(s_[pos_])) {
      ++pos_;
      any = true;
    }
    return any;
  }
  std::string name() {
    std::size_t start = pos_;
    while (!at_end() && is_name_char(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // Returns with pos_ at a comma or at the end, and with at least one step, which matches_complex
  // relies on. "a > b c" gives a, b with the child flag set, and c without it.
  std::optional<std::vector<Selector::Step>> parse_complex() {
    std::vector<Selector::Step> steps;
    skip_space();
    bool child = false;
    while (true) {
      auto compound = parse_compound();
      if (!compound) return std::nullopt;
      steps.push_back({std::move(*compound), child});
      // White space is only a descendant combinator if a compound follows, so it is remembered
      // until the next character is known: in "a > b" it is just padding around '>'.
      bool space = skip_space();
      if (at_end() || s_[pos_] == ',') return steps;
      child = false;
      if (s_[pos_] == '>') {
        ++pos_;
        skip_space();
        child = true;
      } else if (!space) {
        // Two compounds must be separated. This is also where "a:hover" is refused, since
        // parse_compound stops at the colon.
        return std::nullopt;
      }
    }
  }

  // Reads an optional tag or '*', then classes, ids and attribute tests in any order. At least one
  // part is required, so "a >" and an empty selector both fail.
  std::optional<Selector::Compound> parse_compound() {
    Selector::Compound c;
    bool any = false;
    if (!at_end() && s_[pos_] == '*') {
      ++pos_;
      any = true;
    } else if (!at_end() && is_name_char(s_[pos_])) {
      // Lower-cased to compare equal to local_name; class and id names keep their case.
      c.tag = ascii_lower(name());
      c.known_tag = gumbo_tagn_enum(c.tag.data(), static_cast<unsigned>(c.tag.size()));
      any = true;
    }
    while (!at_end()) {
      char ch = s_[pos_];
      if (ch == '.' || ch == '#') {
        ++pos_;
        auto n = name();
        if (n.empty()) return std::nullopt;
        (ch == '.' ? c.classes : c.ids).push_back(std::move(n));
      } else if (ch == '[') {
        ++pos_;
        skip_space();
        auto attr = ascii_lower(name());
        if (attr.empty()) return std::nullopt;
        skip_space();
        // Stays absent for "[href]", which tests only that the attribute is there, and is set for
        // "[href=x]", which compares the value.
        std::optional<std::string> value;
        if (!at_end() && s_[pos_] == '=') {
          ++pos_;
          skip_space();
          if (!at_end() && (s_[pos_] == '"' || s_[pos_] == '\'')) {
            char quote = s_[pos_++];
            auto end = s_.find(quote, pos_);
            if (end == std::string_view::npos) return std::nullopt;
            value = std::string(s_.substr(pos_, end - pos_));
            pos_ = end + 1;
          } else {
            // An unquoted value may hold name characters only: "[href=a/b]" stops at the slash and
            // is refused below, so such a value needs quotes.
            value = name();
          }
          skip_space();
        }
        // Also refuses operators such as "~=" and "^=", as only a plain '=' is read above.
        if (at_end() || s_[pos_] != ']') return std::nullopt;
        ++pos_;
        c.attributes.emplace_back(std::move(attr), std::move(value));
      } else {
        break;
      }
      any = true;
    }
    if (!any) return std::nullopt;
    return c;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// Compares whole words: "nav" is found in "nav main" but not in "navbar". The i > start test keeps
// trailing white space from matching as an empty word.
bool has_token(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_ascii_space(list[i])) ++i;
    std::size_t start = i;
    while (i < list.size() && !is_ascii_space(list[i])) ++i;
    if (list.substr(start, i - start) == token && i > start) return true;
  }
  return false;
}

bool matches_compound(const GumboNode* e, const Selector::Compound& c) {
  if (!is_element(e)) return false;
  // Tags gumbo knows are compared by enum, which spares building a name string for each element;
  // others are compared by their lower-case name.
  if (c.known_tag != GUMBO_TAG_UNKNOWN) {
    if (e->v.element.tag != c.known_tag) return false;
  } else if (!c.tag.empty() && local_name(e) != c.tag) {
    return false;
  }
  for (const auto& cls : c.classes) {
    auto v = attribute(e, "class");
    if (!v || !has_token(*v, cls)) return false;
  }
  for (const auto& id : c.ids) {
    auto v = attribute(e, "id");
    if (!v || *v != id) return false;
  }
  for (const auto& [name, value] : c.attributes) {
    auto v = attribute(e, name);
    if (!v || (value && *v != *value)) return false;
  }
  return true;
}

// The document node is not an element, so the climb ends at the topmost element.
const GumboNode* parent_element(const GumboNode* n) {
  const GumboNode* p = n->parent;
  return is_element(p) ? p : nullptr;
}

// Matches steps[0..=index] with steps[index] on `e`, walking up through ancestors.
bool match_from(const GumboNode* e, const std::vector<Selector::Step>& steps, std::size_t index) {
  if (!matches_compound(e, steps[index].compound)) return false;
  if (index == 0) return true;
  const GumboNode* p = parent_element(e);
  if (steps[index].child_of_previous) return p && match_from(p, steps, index - 1);
  // Each ancestor is tried, since the nearest match may fail further up. For "div > section p",
  // with p in a section in an article in a section in a div, the inner section fails on its parent
  // and the outer one matches.
  for (; p; p = parent_element(p))
    if (match_from(p, steps, index - 1)) return true;
  return false;
}

}  // namespace

std::optional<Selector> Selector::compile(std::string_view text) {
  auto groups = SelectorParser(text).parse();
  if (!groups) return std::nullopt;
  Selector s;
  s.groups_ = std::move(*groups);
  return s;
}

bool Selector::matches_complex(const GumboNode* element, const Complex& complex) const {
  return match_from(element, complex, complex.size() - 1);
}

bool Selector::matches(const GumboNode* element) const {
  for (const auto& g : groups_)
    if (matches_complex(element, g)) return true;
  return false;
}

// Results come in document order, and an element that matches several alternatives is listed once.
// The root is not returned but may serve as an ancestor, as may elements above it, because
// matching climbs parent links without stopping at the root.
std::vector<const GumboNode*> Selector::select(const GumboNode* root) const {
  std::vector<const GumboNode*> out;
  walk(root, [&](const GumboNode* n) {
    if (n != root && is_element(n) && matches(n)) out.push_back(n);
    return Walk::Descend;
  });
  return out;
}

const GumboNode* Selector::first(const GumboNode* root) const {
  const GumboNode* found = nullptr;
  walk(root, [&](const GumboNode* n) {
    // The walk cannot be stopped from here, so once a match is found the nodes still waiting are
    // skipped without being tested or entered.
    if (found) return Walk::SkipChildren;
    if (n != root && is_element(n) && matches(n)) {
      found = n;
      return Walk::SkipChildren;
    }
    return Walk::Descend;
  });
  return found;
}

}  // namespace orvane::html
