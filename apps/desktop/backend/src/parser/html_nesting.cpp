#include "parser/html_nesting.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "parser/html_tokens.hpp"

namespace orvane::html {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool in(GumboTag tag, std::initializer_list<GumboTag> tags) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); }

enum Flag : std::uint16_t {
  kVoid = 1 << 1,
  kIgnoredStart = 1 << 2,  // start tags the tree builder ignores in a body (or whose element it has made)
  kFormatting = 1 << 3,
  kHeading = 1 << 4,
  kSpecial = 1 << 5,       // an unmatched end tag stops at these
  kClosesP = 1 << 6,       // start tags that first close an open p element (in button scope)
  kMarker = 1 << 7,        // opening one puts a marker on the list of active formatting elements
  kBreaksForeign = 1 << 8, // start tags that end foreign content (svg, math) and are read as HTML
  kScope = 1 << 9,         // boundaries of the default scope
  kTablePart = 1 << 10,
  kForeignScope = 1 << 11,  // foreign elements that bound a scope; their children are HTML
};

struct Flags {
  std::array<std::uint16_t, GUMBO_TAG_LAST + 1> of{};
  void set(std::uint16_t flag, std::initializer_list<GumboTag> tags) {
    for (GumboTag t : tags) of[t] |= flag;
  }
  Flags() {
    set(kVoid, {GUMBO_TAG_AREA, GUMBO_TAG_BASE, GUMBO_TAG_BR, GUMBO_TAG_COL, GUMBO_TAG_EMBED, GUMBO_TAG_HR,
                GUMBO_TAG_IMG, GUMBO_TAG_IMAGE, GUMBO_TAG_INPUT, GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK, GUMBO_TAG_META,
                GUMBO_TAG_PARAM, GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR, GUMBO_TAG_BASEFONT,
                GUMBO_TAG_BGSOUND, GUMBO_TAG_FRAME, GUMBO_TAG_MENUITEM, GUMBO_TAG_ISINDEX});
    set(kIgnoredStart, {GUMBO_TAG_HTML, GUMBO_TAG_HEAD, GUMBO_TAG_BODY, GUMBO_TAG_FRAMESET});
    set(kFormatting, {GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM, GUMBO_TAG_FONT,
                      GUMBO_TAG_I, GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL, GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
                      GUMBO_TAG_TT, GUMBO_TAG_U});
    set(kHeading, {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
    set(kSpecial,
        {GUMBO_TAG_ADDRESS,  GUMBO_TAG_APPLET,   GUMBO_TAG_AREA,      GUMBO_TAG_ARTICLE,  GUMBO_TAG_ASIDE,
         GUMBO_TAG_BASE,     GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,   GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
         GUMBO_TAG_BR,       GUMBO_TAG_BUTTON,   GUMBO_TAG_CAPTION,   GUMBO_TAG_CENTER,   GUMBO_TAG_COL,
         GUMBO_TAG_COLGROUP, GUMBO_TAG_MENUITEM, GUMBO_TAG_DD,        GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,
         GUMBO_TAG_DIV,      GUMBO_TAG_DL,       GUMBO_TAG_DT,        GUMBO_TAG_EMBED,    GUMBO_TAG_FIELDSET,
         GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER,    GUMBO_TAG_FORM,     GUMBO_TAG_FRAME,
         GUMBO_TAG_FRAMESET, GUMBO_TAG_H1,       GUMBO_TAG_H2,        GUMBO_TAG_H3,       GUMBO_TAG_H4,
         GUMBO_TAG_H5,       GUMBO_TAG_H6,       GUMBO_TAG_HEAD,      GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,
         GUMBO_TAG_HR,       GUMBO_TAG_HTML,     GUMBO_TAG_IFRAME,    GUMBO_TAG_IMG,      GUMBO_TAG_INPUT,
         GUMBO_TAG_ISINDEX,  GUMBO_TAG_LI,       GUMBO_TAG_LINK,      GUMBO_TAG_LISTING,  GUMBO_TAG_MAIN,
         GUMBO_TAG_MARQUEE,  GUMBO_TAG_MENU,     GUMBO_TAG_META,      GUMBO_TAG_NAV,      GUMBO_TAG_NOEMBED,
         GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_OBJECT,    GUMBO_TAG_OL,       GUMBO_TAG_P,
         GUMBO_TAG_PARAM,    GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,      GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION,
         GUMBO_TAG_SELECT,   GUMBO_TAG_SOURCE,   GUMBO_TAG_STYLE,     GUMBO_TAG_SUMMARY,  GUMBO_TAG_TABLE,
         GUMBO_TAG_TBODY,    GUMBO_TAG_TD,       GUMBO_TAG_TEMPLATE,  GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT,
         GUMBO_TAG_TH,       GUMBO_TAG_THEAD,    GUMBO_TAG_TITLE,     GUMBO_TAG_TR,       GUMBO_TAG_TRACK,
         GUMBO_TAG_UL,       GUMBO_TAG_WBR,      GUMBO_TAG_XMP,       GUMBO_TAG_KEYGEN});
    set(kClosesP,
        {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,   GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
         GUMBO_TAG_DETAILS, GUMBO_TAG_DIR,     GUMBO_TAG_DIV,     GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
         GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,    GUMBO_TAG_HGROUP,
         GUMBO_TAG_MAIN,    GUMBO_TAG_MENU,    GUMBO_TAG_NAV,     GUMBO_TAG_OL,         GUMBO_TAG_P,
         GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,      GUMBO_TAG_H1,         GUMBO_TAG_H2,
         GUMBO_TAG_H3,      GUMBO_TAG_H4,      GUMBO_TAG_H5,      GUMBO_TAG_H6,         GUMBO_TAG_PRE,
         GUMBO_TAG_LISTING, GUMBO_TAG_FORM,    GUMBO_TAG_TABLE,   GUMBO_TAG_XMP,        GUMBO_TAG_PLAINTEXT,
         GUMBO_TAG_LI,      GUMBO_TAG_DD,      GUMBO_TAG_DT,      GUMBO_TAG_HR});
    set(kMarker, {GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT, GUMBO_TAG_MARQUEE, GUMBO_TAG_TD, GUMBO_TAG_TH,
                  GUMBO_TAG_CAPTION, GUMBO_TAG_TEMPLATE});
    // font only with color, face or size; counted as breaking out, which reads it deeper, not shallower.
    set(kBreaksForeign,
        {GUMBO_TAG_B,      GUMBO_TAG_BIG,    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,    GUMBO_TAG_BR,
         GUMBO_TAG_CENTER, GUMBO_TAG_CODE,   GUMBO_TAG_DD,         GUMBO_TAG_DIV,     GUMBO_TAG_DL,
         GUMBO_TAG_DT,     GUMBO_TAG_EM,     GUMBO_TAG_EMBED,      GUMBO_TAG_H1,      GUMBO_TAG_H2,
         GUMBO_TAG_H3,     GUMBO_TAG_H4,     GUMBO_TAG_H5,         GUMBO_TAG_H6,      GUMBO_TAG_HEAD,
         GUMBO_TAG_HR,     GUMBO_TAG_I,      GUMBO_TAG_IMG,        GUMBO_TAG_LI,      GUMBO_TAG_LISTING,
         GUMBO_TAG_MENU,   GUMBO_TAG_META,   GUMBO_TAG_NOBR,       GUMBO_TAG_OL,      GUMBO_TAG_P,
         GUMBO_TAG_PRE,    GUMBO_TAG_RUBY,   GUMBO_TAG_S,          GUMBO_TAG_SMALL,   GUMBO_TAG_SPAN,
         GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB,        GUMBO_TAG_SUP,     GUMBO_TAG_TABLE,
         GUMBO_TAG_TT,     GUMBO_TAG_U,      GUMBO_TAG_UL,         GUMBO_TAG_VAR,     GUMBO_TAG_FONT});
    set(kScope, {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
                 GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE});
    set(kTablePart, {GUMBO_TAG_CAPTION, GUMBO_TAG_COLGROUP, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT,
                     GUMBO_TAG_TR, GUMBO_TAG_TD, GUMBO_TAG_TH});
    set(kForeignScope, {GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT,
                        GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE});
  }
};

bool has(GumboTag t, std::uint16_t flag) {
  static const Flags flags;
  return (flags.of[t] & flag) != 0;
}

bool is_void(GumboTag t) { return has(t, kVoid); }
bool is_ignored_start(GumboTag t) { return has(t, kIgnoredStart); }
bool is_formatting(GumboTag t) { return has(t, kFormatting); }
bool is_heading(GumboTag t) { return has(t, kHeading); }
bool is_special(GumboTag t) { return has(t, kSpecial); }
bool closes_p(GumboTag t) { return has(t, kClosesP); }
bool pushes_marker(GumboTag t) { return has(t, kMarker); }
bool breaks_out_of_foreign(const Tag& tag) { return has(tag.tag, kBreaksForeign); }

// The tree builder's open elements and active formatting elements, in names only. Where its rules would
// rebuild the tree (the adoption agency with a furthest block, misplaced table content), the model keeps
// what it has: never fewer open elements than the parser.
class NestingModel {
 public:
  enum class Step { Keep, Drop };

  // The depth the parser can reach now: the open elements (a table counted with the section and row it
  // may imply) and the closed formatting elements text would open again.
  std::size_t depth() const { return weight_ + closed_; }
  // Every element the parser would make, reopened ones included.
  std::size_t elements() const { return elements_; }

  // A start tag: Keep when it leaves the depth within the bound (the element is then open), Drop when it
  // would go past it (nothing is changed then).
  Step start(const Tag& tag) {
    if (foreign_top()) {
      if (!breaks_out_of_foreign(tag)) return push_checked(tag, true, !tag.self_closing);
      while (!stack_.empty() && stack_.back().foreign) pop();
    }
    const GumboTag t = tag.tag;
    if (t == GUMBO_TAG_SVG || t == GUMBO_TAG_MATH) {
      reconstruct();
      return push_checked(tag, true, !tag.self_closing);
    }
    if (is_ignored_start(t)) return Step::Keep;
    if (closes_p(t)) close_p();
    if (is_heading(t) && !stack_.empty() && is_heading(stack_.back().tag)) pop();
    if (t == GUMBO_TAG_LI) close_list_item({GUMBO_TAG_LI});
    if (t == GUMBO_TAG_DD || t == GUMBO_TAG_DT) close_list_item({GUMBO_TAG_DD, GUMBO_TAG_DT});
    if (t == GUMBO_TAG_BUTTON) pop_through_in_scope(GUMBO_TAG_BUTTON);
    if ((t == GUMBO_TAG_A || t == GUMBO_TAG_NOBR)) close_open_formatting(t);
    if (t == GUMBO_TAG_OPTION || t == GUMBO_TAG_OPTGROUP) {
      if (!stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTION) pop();
      if (t == GUMBO_TAG_OPTGROUP && !stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTGROUP) pop();
    }
    if (t == GUMBO_TAG_RT || t == GUMBO_TAG_RP || t == GUMBO_TAG_RB || t == GUMBO_TAG_RTC) {
      while (!stack_.empty() && in(stack_.back().tag, {GUMBO_TAG_RT, GUMBO_TAG_RP, GUMBO_TAG_RB})) pop();
    }
    if (is_table_part(t)) {
      // Outside a table these are ignored; inside one they close what they cannot stand in.
      if (!open_table()) return Step::Keep;
      if (t == GUMBO_TAG_TD || t == GUMBO_TAG_TH) {
        pop_back_to({GUMBO_TAG_TR, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TABLE});
      } else if (t == GUMBO_TAG_TR) {
        pop_back_to({GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TABLE});
      } else {
        pop_back_to({GUMBO_TAG_TABLE});
      }
    }
    if (is_void(t)) return Step::Keep;
    if (!closes_p(t) && !is_table_part(t)) reconstruct();
    return push_checked(tag, false, true);
  }

  void end(const Tag& tag) {
    const GumboTag t = tag.tag;
    if (foreign_top()) {
      for (std::size_t i = stack_.size(); i > 0 && stack_[i - 1].foreign; --i) {
        if (same_name(stack_[i - 1], tag)) {
          pop_to(i - 1);
          return;
        }
      }
    }
    if (t == GUMBO_TAG_BR || is_ignored_start(t)) return;
    if (is_formatting(t) && end_formatting(t)) return;
    if (t == GUMBO_TAG_P) {
      close_p();
      return;
    }
    if (t == GUMBO_TAG_LI) {
      pop_through_in_scope(t, {GUMBO_TAG_OL, GUMBO_TAG_UL});
      return;
    }
    if (is_heading(t)) {
      if (open_headings() == 0) return;
      if (const std::size_t i = find_in_scope([](const Open& o) { return is_heading(o.tag); }); i != npos) pop_to(i);
      return;
    }
    if (is_table_part(t) || t == GUMBO_TAG_TABLE) {
      if (open_[t] == 0) return;
      if (const std::size_t i = find_in_scope([t](const Open& o) { return o.tag == t; }, {}, true); i != npos)
        pop_to(i);
      return;
    }
    if (t != GUMBO_TAG_UNKNOWN && is_special(t)) {
      pop_through_in_scope(t);
      return;
    }
    // Any other end tag closes the nearest element of its name, unless a special element stands above it.
    if (open_[t] == 0) return;
    for (std::size_t i = stack_.size(); i > 0; --i) {
      const Open& open = stack_[i - 1];
      if (same_name(open, tag)) {
        pop_to(i - 1);
        return;
      }
      if (!open.foreign && is_special(open.tag)) return;
    }
  }

  // Whether a start tag now is read as foreign content (inside svg or math, and not one that ends it).
  bool reads_as_foreign(const Tag& tag) const {
    if (tag.tag == GUMBO_TAG_SVG || tag.tag == GUMBO_TAG_MATH) return true;
    return foreign_top() && !breaks_out_of_foreign(tag);
  }

  // Text: the closed formatting elements open again around it.
  void text() { reconstruct(); }

 private:
  struct Open {
    GumboTag tag;
    std::string name;  // for elements gumbo does not know, and foreign ones
    std::size_t weight;
    bool foreign;
    bool foreign_children;
    std::size_t id;
    std::size_t entry = npos;  // where its entry on the active list was put; entries shift when one goes
  };
  struct Entry {
    GumboTag tag = GUMBO_TAG_UNKNOWN;  // GUMBO_TAG_LAST for a marker
    std::string_view attributes;
    std::size_t id = 0;
    bool open = true;
    Open element{};
  };

  static bool is_table_part(GumboTag t) { return has(t, kTablePart); }

  static bool same_name(const Open& open, const Tag& tag) {
    return open.tag == tag.tag && (open.tag != GUMBO_TAG_UNKNOWN || open.name == tag.name) &&
           (!open.foreign || open.name == tag.name);
  }

  std::uint32_t open_headings() const {
    return open_[GUMBO_TAG_H1] + open_[GUMBO_TAG_H2] + open_[GUMBO_TAG_H3] + open_[GUMBO_TAG_H4] +
           open_[GUMBO_TAG_H5] + open_[GUMBO_TAG_H6];
  }

  void push(Open element) {
    ++elements_;
    weight_ += element.weight;
    ++open_[element.tag];
    stack_.push_back(std::move(element));
  }

  bool foreign_top() const { return !stack_.empty() && stack_.back().foreign_children; }

  // Boundaries of the default scope (and of the table scope when `table` is set).
  static bool ends_scope(const Open& o, bool table) {
    if (table) return o.tag == GUMBO_TAG_TABLE || o.tag == GUMBO_TAG_TEMPLATE || o.tag == GUMBO_TAG_HTML;
    return has(o.tag, o.foreign ? kForeignScope : kScope);
  }

  template <typename Match>
  std::size_t find_in_scope(Match match, std::initializer_list<GumboTag> more_bounds = {}, bool table = false) const {
    for (std::size_t i = stack_.size(); i > 0; --i) {
      const Open& o = stack_[i - 1];
      if (!o.foreign && match(o)) return i - 1;
      if (ends_scope(o, table) || (!o.foreign && in(o.tag, more_bounds))) return npos;
    }
    return npos;
  }

  void pop_through_in_scope(GumboTag t, std::initializer_list<GumboTag> more_bounds = {}) {
    if (open_[t] == 0) return;
    if (const std::size_t i = find_in_scope([t](const Open& o) { return o.tag == t; }, more_bounds); i != npos)
      pop_to(i);
  }

  void close_p() { pop_through_in_scope(GUMBO_TAG_P, {GUMBO_TAG_BUTTON}); }

  // An li (or dd/dt) start tag closes the nearest open one, unless a special element other than address,
  // div or p stands above it.
  void close_list_item(std::initializer_list<GumboTag> items) {
    if (std::none_of(items.begin(), items.end(), [this](GumboTag t) { return open_[t] > 0; })) return;
    for (std::size_t i = stack_.size(); i > 0; --i) {
      const Open& o = stack_[i - 1];
      if (!o.foreign && in(o.tag, items)) {
        pop_to(i - 1);
        return;
      }
      if (o.foreign || (is_special(o.tag) && !in(o.tag, {GUMBO_TAG_ADDRESS, GUMBO_TAG_DIV, GUMBO_TAG_P}))) return;
    }
  }

  bool open_table() const {
    if (open_[GUMBO_TAG_TABLE] == 0) return false;
    for (std::size_t i = stack_.size(); i > 0; --i) {
      if (stack_[i - 1].tag == GUMBO_TAG_TABLE && !stack_[i - 1].foreign) return true;
      if (stack_[i - 1].tag == GUMBO_TAG_TEMPLATE) return false;
    }
    return false;
  }

  // Pops the elements above the nearest one of `tags` (which stays open).
  void pop_back_to(std::initializer_list<GumboTag> tags) {
    for (std::size_t i = stack_.size(); i > 0; --i) {
      if (!stack_[i - 1].foreign && in(stack_[i - 1].tag, tags)) {
        while (stack_.size() > i) pop();
        return;
      }
    }
  }

  // A start tag of a or nobr while one is active: the adoption agency runs for it, and the element goes
  // from the list and the stack if the agency left it there.
  void close_open_formatting(GumboTag t) {
    if (last_entry(t) == npos) return;
    end_formatting(t);
    const std::size_t entry = last_entry(t);
    if (entry == npos) return;
    const std::size_t id = active_[entry].id;
    const bool open = active_[entry].open;
    remove_entry(entry);
    if (!open) return;
    for (std::size_t i = stack_.size(); i > 0; --i) {
      if (stack_[i - 1].id != id) continue;
      weight_ -= stack_[i - 1].weight;
      --open_[stack_[i - 1].tag];
      stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i - 1));
      return;
    }
  }

  // The end tag of a formatting element, as the adoption agency reads it; false when it is read as any
  // other end tag instead. Where a special element stands above the formatting element, the agency moves
  // a copy of it to just above the furthest such block and tries again; the elements it would drop from
  // between them stay in the model.
  bool end_formatting(GumboTag t) {
    for (int round = 0; round < 8; ++round) {
      const std::size_t entry = last_entry(t);
      if (entry == npos) return round > 0;
      if (!active_[entry].open) {
        remove_entry(entry);
        return true;
      }
      const std::size_t id = active_[entry].id;
      std::size_t at = npos;
      std::size_t furthest_block = npos;
      for (std::size_t i = stack_.size(); i > 0; --i) {
        const Open& o = stack_[i - 1];
        if (o.id == id) {
          at = i - 1;
          break;
        }
        if (ends_scope(o, false)) return true;  // not in scope: ignored
        if (!o.foreign && is_special(o.tag)) furthest_block = i - 1;
      }
      if (at == npos) {
        remove_entry(entry);
        return true;
      }
      if (furthest_block == npos) {
        pop_to(at);
        if (const std::size_t again = last_entry(t); again != npos && active_[again].id == id) remove_entry(again);
        return true;
      }
      Open copy = stack_[at];
      copy.id = next_id_++;
      active_[entry].id = copy.id;
      stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(at));
      stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(furthest_block), std::move(copy));
    }
    return true;
  }

  std::size_t last_entry(GumboTag t) const {
    for (std::size_t i = active_.size(); i > 0; --i) {
      if (active_[i - 1].tag == GUMBO_TAG_LAST) return npos;
      if (active_[i - 1].tag == t) return i - 1;
    }
    return npos;
  }

  void remove_entry(std::size_t i) {
    if (!active_[i].open) --closed_;
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Text and most start tags open again every formatting element closed since the last open one.
  void reconstruct() {
    if (closed_ == 0) return;
    std::size_t first = active_.size();
    while (first > 0 && active_[first - 1].tag != GUMBO_TAG_LAST && !active_[first - 1].open) --first;
    for (std::size_t i = first; i < active_.size(); ++i) {
      Entry& entry = active_[i];
      entry.open = true;
      --closed_;
      entry.id = next_id_++;
      Open element = entry.element;
      element.id = entry.id;
      element.entry = i;
      push(std::move(element));
    }
  }

  Step push_checked(const Tag& tag, bool foreign, bool stays_open) {
    const GumboTag t = tag.tag;
    const std::size_t weight = foreign ? 1 : implied_above(t) + 1;
    if (depth() + weight > kMaxNestingDepth) return Step::Drop;
    if (!stays_open) return Step::Keep;
    Open element{t, {}, weight, foreign, foreign, next_id_++};
    if (t == GUMBO_TAG_UNKNOWN || foreign) element.name = tag.name;
    if (foreign && has(t, kForeignScope) && t != GUMBO_TAG_ANNOTATION_XML) element.foreign_children = false;
    if (!foreign && is_formatting(t)) add_entry(tag, element);
    if (!foreign && pushes_marker(t)) active_.push_back(Entry{GUMBO_TAG_LAST, {}, 0, true, {}});
    push(std::move(element));
    return Step::Keep;
  }

  // The elements a table part implies above itself where it is missing: a row's section, a cell's row.
  std::size_t implied_above(GumboTag t) const {
    if (stack_.empty() || (t != GUMBO_TAG_TR && t != GUMBO_TAG_TD && t != GUMBO_TAG_TH)) return 0;
    const GumboTag top = stack_.back().tag;
    const bool section = in(top, {GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT});
    if (t == GUMBO_TAG_TR) return top == GUMBO_TAG_TABLE ? 1 : 0;
    return top == GUMBO_TAG_TABLE ? 2 : section ? 1 : 0;
  }

  // A new formatting element; of three alike since the last marker, the earliest goes (Noah's ark).
  void add_entry(const Tag& tag, Open& element) {
    std::size_t alike = 0;
    std::size_t earliest = npos;
    for (std::size_t i = active_.size(); i > 0; --i) {
      const Entry& e = active_[i - 1];
      if (e.tag == GUMBO_TAG_LAST) break;
      if (e.tag == tag.tag && e.attributes == tag.attributes) {
        ++alike;
        earliest = i - 1;
      }
    }
    if (alike >= 3) remove_entry(earliest);
    element.entry = active_.size();
    active_.push_back(Entry{tag.tag, tag.attributes, element.id, true, element});
  }

  void pop() {
    Open& top = stack_.back();
    weight_ -= top.weight;
    --open_[top.tag];
    if (!top.foreign && is_formatting(top.tag)) close_entry(top);
    if (!top.foreign && pushes_marker(top.tag)) {
      while (!active_.empty()) {
        const bool marker = active_.back().tag == GUMBO_TAG_LAST;
        remove_entry(active_.size() - 1);
        if (marker) break;
      }
    }
    stack_.pop_back();
  }

  // Marks the entry of a formatting element leaving the stack as closed.
  void close_entry(const Open& element) {
    std::size_t i = element.entry;
    if (i >= active_.size() || active_[i].id != element.id) {
      for (i = active_.size(); i > 0 && active_[i - 1].id != element.id; --i) {
      }
      if (i-- == 0) return;
    }
    if (!active_[i].open) return;
    active_[i].open = false;
    ++closed_;
  }

  // Pops the element at `i` and everything above it.
  void pop_to(std::size_t i) {
    while (stack_.size() > i) pop();
  }

  std::vector<Open> stack_;
  std::vector<Entry> active_;
  std::array<std::uint32_t, GUMBO_TAG_LAST + 1> open_{};  // open elements by tag, foreign ones included
  std::size_t weight_ = 0;
  std::size_t closed_ = 0;
  std::size_t elements_ = 0;
  std::size_t next_id_ = 1;
};

// Reads `html` through the model. With `out`, writes the content without what lies past the bound and
// reads to the end, unless the content kept makes more elements than a parse of it may (`too_large` set);
// without it, stops at the first tag past the bound. True when nothing was past it.
bool scan(std::string_view s, std::string* out, bool* too_large = nullptr) {
  NestingModel model;
  const std::size_t element_limit = node_budget(s.size());
  std::size_t dropped = 0;  // elements left out and not yet closed
  bool within = true;
  std::size_t p = 0;
  const auto emit = [&](std::size_t from, std::size_t to) {
    if (out) out->append(s.substr(from, to - from));
  };
  while (p < s.size()) {
    if (out && model.elements() > element_limit) {
      *too_large = true;
      return false;
    }
    const std::size_t lt = s.find('<', p);
    const std::size_t text_end = lt == npos ? s.size() : lt;
    if (text_end > p) {
      if (dropped == 0) model.text();
      emit(p, text_end);
      p = text_end;
      continue;
    }
    if (const std::size_t end = declaration_end(s, p); end != npos) {
      emit(p, end);
      p = end;
      continue;
    }
    if (!opens_tag(s, p)) {
      if (dropped == 0) model.text();
      emit(p, p + 1);
      ++p;
      continue;
    }
    const Tag tag = read_tag(s, p);
    if (tag.end == npos) {  // a tag cut off by the end of the input is dropped by the tokenizer too
      emit(p, s.size());
      break;
    }
    // Past the bound the model stands still: the tags are counted, not read, until as many have closed
    // as were left out.
    if (tag.is_end) {
      if (dropped > 0) {
        --dropped;
      } else {
        model.end(tag);
        emit(p, tag.end);
      }
      p = tag.end;
      continue;
    }
    const bool raw =
        (has_raw_contents(tag.tag, false) || tag.tag == GUMBO_TAG_PLAINTEXT) && !model.reads_as_foreign(tag);
    const NestingModel::Step step = dropped > 0 ? NestingModel::Step::Drop : model.start(tag);
    if (step == NestingModel::Step::Drop) {
      within = false;
      if (!out) return false;
      if (!raw && !is_void(tag.tag)) ++dropped;
    } else {
      emit(p, tag.end);
    }
    p = tag.end;
    if (!raw) continue;
    if (tag.tag == GUMBO_TAG_PLAINTEXT) {
      if (step == NestingModel::Step::Keep) emit(p, s.size());
      break;
    }
    // The raw text and its end tag; the model's element closes with them.
    const std::size_t content_end = raw_contents_end(s, p, tag.name);
    std::size_t close_end = s.size();
    if (content_end < s.size()) {
      const Tag close = read_tag(s, content_end);
      close_end = close.end == npos ? s.size() : close.end;
      if (step == NestingModel::Step::Keep) model.end(close);
    }
    if (step == NestingModel::Step::Keep) emit(p, close_end);
    p = close_end;
  }
  return within;
}

}  // namespace

bool nesting_within_bound(std::string_view html) { return scan(html, nullptr); }

std::optional<std::string> without_deep_nesting(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool too_large = false;
  scan(html, &out, &too_large);
  if (too_large) return std::nullopt;
  return out;
}

}  // namespace orvane::html
