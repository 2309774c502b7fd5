/*
 * Turns an HTML element into Markdown in one walk of its Gumbo tree. Renderer decides by tag what
 * a node means and tells MarkdownWriter, which owns the output and all that is still pending:
 * spaces, block breaks and opening delimiters. Pending things are written only when a word or
 * markup follows, so an empty heading, link or list item leaves no trace. The writer's open and
 * close, push and pop, enter and leave calls must pair up and nest as the elements do. A table
 * cell gets a second Renderer with its own writer, whose text comes back as a string.
 */
#include "pipeline/markdown_converter.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <vector>

#include <gumbo.h>

#include "parser/html_tree.hpp"

namespace orvane::pipeline {

namespace {

// Below this depth the tree is written as plain text, without recursion.
constexpr int kMaxDepth = 160;

// The no-break space is not included, so it stays in the text and is not collapsed.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool all_of_char(std::string_view run, char c) {
  return !run.empty() && std::all_of(run.begin(), run.end(), [c](char x) { return x == c; });
}

// A word that opens a line: escaped when Markdown would read it as a construct there.
void append_line_start_run(std::string& out, std::string_view run) {
  // `run` must not be empty. Any leading '#' is escaped, even in "#tag", because index_headings
  // takes every line starting with '#' as a heading. Runs made only of '-' or '=' are escaped so
  // that normalize_setext_headings does not read them as underlines; "-5" stays as it is.
  const char c = run[0];
  if (c == '#' || c == '>' || run.starts_with("```") || run.starts_with("~~~") ||
      ((c == '-' || c == '+' || c == '*' || c == '=') && all_of_char(run, c))) {
    out += '\\';
    out += run;
    return;
  }
  std::size_t digits = 0;
  while (digits < run.size() && run[digits] >= '0' && run[digits] <= '9') ++digits;
  // Digits plus exactly one '.' or ')' would open an ordered list: "12." has 2 digits and size 3,
  // so it becomes "12\.". "3.5" has 1 digit and size 3, so it passes unchanged.
  if (digits > 0 && digits + 1 == run.size() && (run[digits] == '.' || run[digits] == ')')) {
    out += run.substr(0, digits);
    out += '\\';
    out += run.substr(digits);
    return;
  }
  out += run;
}

// Builds the Markdown text: collapses white space, keeps block breaks as blank lines, writes line
// prefixes (quotes, list markers and indentation) and defers inline delimiters until content follows.
class MarkdownWriter {
 public:
  // With `single_line` the counter starts at 1 and no leave call matches it, so the whole output
  // stays on one line.
  explicit MarkdownWriter(bool single_line, bool escape_line_starts)
      : single_line_(single_line ? 1 : 0), escape_(escape_line_starts) {}

  // Text-node content: runs of HTML white space become one space.
  void text(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (is_html_space(s[i])) {
        pending_space_ = true;
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && !is_html_space(s[j])) ++j;
      // Flushing per word writes the space or break before it once, and only if a word follows. A
      // word in the middle of a line cannot open a construct, so it is appended unescaped.
      const bool line_start = flush();
      if (line_start && escape_) {
        append_line_start_run(out_, s.substr(i, j - i));
      } else {
        out_.append(s.substr(i, j - i));
      }
      i = j;
    }
  }

  // Markup written as it is; it counts as content.
  void markup(std::string_view s) {
    // `s` must hold no line feed, because the line after it would lack the quote and list
    // prefixes.
    flush();
    out_ += s;
  }

  // A delimiter written only once content follows; returns the mark for close_inline.
  std::size_t open_inline(std::string delimiter) {
    pending_open_.push_back(std::move(delimiter));
    return pending_open_.size() - 1;
  }
  // Writes `closing` when content followed the matching open; otherwise drops the open. True when
  // content followed.
  bool close_inline(std::size_t mark, std::string_view closing) {
    // flush empties the whole list, so a list still longer than `mark` means that nothing was
    // written since the open. A pending space is left pending when `closing` is written: bold "a "
    // followed by "b" gives "**a** b".
    if (pending_open_.size() > mark) {
      pending_open_.resize(mark);
      return false;
    }
    out_ += closing;
    return true;
  }

  // The larger request wins and requests are not added up: the end of one paragraph and the start
  // of the next both ask for 2, which gives one blank line.
  void block_break(int newlines) {
    if (single_line_ > 0) {
      pending_space_ = true;
      return;
    }
    pending_newlines_ = std::max(pending_newlines_, newlines);
  }

  void line_break() {
    if (single_line_ > 0) {
      pending_space_ = true;
      return;
    }
    // A block break already due covers this one, and the output never starts with a break.
    // Otherwise the feed is written at once, so two calls in a row leave a blank line.
    if (out_.empty() || pending_newlines_ > 0) return;
    pending_space_ = false;
    newline();
  }

  // A count rather than a flag, so that a heading nested in another does not end the outer one's
  // single line.
  void enter_single_line() { ++single_line_; }
  void leave_single_line() { --single_line_; }
  bool single_line() const { return single_line_ > 0; }

  // Line breaks already due belong to the lines outside the new prefix.
  void push_prefix(std::string first, std::string rest) {
    write_pending_newlines();
    prefixes_.push_back({std::move(first), std::move(rest), false});
  }
  // Breaks still pending here are written later, without the popped prefix.
  void pop_prefix() { prefixes_.pop_back(); }

  // A fenced block: `open` (fence and info string), the body's lines, the closing fence.
  void fenced_block(std::string_view open, std::string_view body, std::string_view fence) {
    // The caller must ask for a block break first, so that the fence starts a line. Body lines get
    // the prefixes but are neither escaped nor collapsed.
    flush();
    out_ += open;
    std::size_t start = 0;
    // With "<=" a body ending in a line feed still yields its last, empty line. On the last line
    // `end` is the body's size, so `start` passes it and the loop ends.
    while (start <= body.size()) {
      const auto end = std::min(body.find('\n', start), body.size());
      out_ += '\n';
      write_prefix(false);
      out_.append(body.substr(start, end - start));
      start = end + 1;
    }
    out_ += '\n';
    write_prefix(false);
    out_ += fence;
  }


  // Pending breaks and spaces are dropped. The text is moved out, so the writer is finished after
  // this call.
  std::string take() { return std::move(out_); }

 private:
  // `first` goes on the first line with content, `rest` on the later ones. For the marker "10. "
  // `rest` is four spaces, which keeps a second paragraph inside the item.
  struct Prefix {
    std::string first;
    std::string rest;
    bool used = false;
  };

  void newline() {
    // A feed at a line start makes a blank line. It carries the prefixes so that a quote is not
    // interrupted, less their trailing spaces: "> " becomes ">", and list indentation becomes
    // nothing.
    if (at_line_start_) {
      std::string blank;
      for (const auto& p : prefixes_) blank += p.rest;
      while (!blank.empty() && blank.back() == ' ') blank.pop_back();
      out_ += blank;
    }
    out_ += '\n';
    at_line_start_ = true;
    ++newlines_;
  }

  void write_prefix(bool mark_used) {
    for (auto& p : prefixes_) {
      out_ += p.used || !mark_used ? p.rest : p.first;
      if (mark_used) p.used = true;
    }
  }

  // Writes what is pending before content; true when the content starts a line.
  void write_pending_newlines() {
    if (pending_newlines_ == 0) return;
    if (!out_.empty()) {
      // Only the missing feeds are added: after one line_break a block break of 2 writes one more.
      for (int n = newlines_; n < pending_newlines_; ++n) newline();
    }
    pending_newlines_ = 0;
    pending_space_ = false;
  }

  // The order matters: breaks come first because they cancel the pending space and set the line
  // start, then the prefixes or the space, then the delimiters, outermost first. The space thus
  // falls outside the delimiter, as Markdown emphasis needs. After a delimiter the result is
  // false, since the next word no longer opens the line.
  bool flush() {
    write_pending_newlines();
    bool line_start = at_line_start_;
    if (line_start) {
      write_prefix(true);
    } else if (pending_space_) {
      out_ += ' ';
    }
    pending_space_ = false;
    at_line_start_ = false;
    newlines_ = 0;
    if (!pending_open_.empty()) {
      for (const auto& d : pending_open_) out_ += d;
      pending_open_.clear();
      line_start = false;
    }
    return line_start;
  }

  std::string out_;
  std::vector<Prefix> prefixes_;
  // Opened but not yet followed by content; a mark is an index into this list.
  std::vector<std::string> pending_open_;
  int pending_newlines_ = 0;
  int newlines_ = 0;  // line feeds written since the last content
  bool pending_space_ = false;
  bool at_line_start_ = true;
  int single_line_ = 0;
  bool escape_ = true;
};

// These elements are dropped with everything below them. A textarea is not one of them: its text
// is kept as a block.
bool is_skipped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH: case GUMBO_TAG_CANVAS: case GUMBO_TAG_AUDIO: case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_META: case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE: case GUMBO_TAG_INPUT: case GUMBO_TAG_SELECT: case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOEMBED:
      return true;
    default:
      return false;
  }
}

// Lists, items, quotes, tables, cells and headings are missing here because render handles them
// before it asks; render_flat asks only this function.
bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER: case GUMBO_TAG_NAV:
    case GUMBO_TAG_MAIN: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_CENTER: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_FIELDSET: case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_FIGURE: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FORM: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_DL: case GUMBO_TAG_BODY: case GUMBO_TAG_HTML: case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_TR: case GUMBO_TAG_THEAD: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_TEXTAREA:
      return true;
    default:
      return false;
  }
}

int heading_level(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
  }
}

// Text nodes give UNKNOWN, so a child's tag can be compared without checking its kind first.
GumboTag tag_of(const GumboNode* node) { return html::is_element(node) ? node->v.element.tag : GUMBO_TAG_UNKNOWN; }

// For elements only: `v` is a union, and another node kind has no child list at this place.
const GumboVector& children(const GumboNode* element) { return element->v.element.children; }

const GumboNode* child(const GumboNode* element, unsigned i) {
  return static_cast<const GumboNode*>(element->v.element.children.data[i]);
}

// Every text below `node`, with <br> as a line feed; skipped elements left out.
std::string raw_text(const GumboNode* node) {
  std::string out;
  html::walk(node, [&](const GumboNode* n) {
    if (html::is_element(n)) {
      if (n != node && is_skipped(tag_of(n))) return html::Walk::SkipChildren;
      if (tag_of(n) == GUMBO_TAG_BR) out += '\n';
      return html::Walk::Descend;
    }
    // White space is kept as it stands, because it matters in code.
    if (auto t = html::text_of(n)) out += *t;
    return html::Walk::Descend;
  });
  return out;
}

// A space is written only before a later character, so both ends come out trimmed: " a \n b "
// gives "a b".
std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (is_html_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::size_t longest_run(std::string_view s, char c) {
  std::size_t best = 0, run = 0;
  for (char x : s) {
    run = x == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Keeps the URL from ending its "(...)" early: "a (1).png" becomes "a%20\(1\).png". Line feeds and
// tabs are dropped so that the link stays on one line.
std::string url_text(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == '(' || c == ')') out += '\\';
    if (c == ' ') {
      out += "%20";
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t') continue;
    out += c;
  }
  return out;
}

// The result brings its own leading space, so callers append it straight after the URL; without a
// title it is empty.
std::string title_text(const GumboNode* element) {
  auto title = html::attribute(element, "title");
  if (!title || title->empty()) return {};
  std::string out = " \"";
  for (char c : collapse_spaces(*title)) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "language-x" or "lang-x" among the classes of the element.
std::optional<std::string> code_language(const GumboNode* element) {
  auto classes = html::attribute(element, "class");
  if (!classes) return std::nullopt;
  std::string_view list = *classes;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_html_space(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !is_html_space(list[j])) ++j;
    std::string_view token = list.substr(i, j - i);
    for (std::string_view prefix : {std::string_view("language-"), std::string_view("lang-")}) {
      if (token.starts_with(prefix) && token.size() > prefix.size()) {
        std::string lang;
        for (char c : token.substr(prefix.size())) {
          // Keeps spaces and backticks out of the fence's info string, so "language-c++" gives
          // "c++". The cast is needed because isalnum is undefined for negative char values. A
          // name with nothing left is passed over and the search goes on.
          if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '+' || c == '#' || c == '.' || c == '-')
            lang += c;
        }
        if (!lang.empty()) return lang;
      }
    }
    i = j;
  }
  return std::nullopt;
}

class Renderer {
 public:
  explicit Renderer(bool single_line = false, bool escape = true) : w_(single_line, escape) {}

  void render_children(const GumboNode* element, int depth) {
    const GumboVector& kids = children(element);
    for (unsigned i = 0; i < kids.length; ++i) render(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
  }

  std::string take() { return w_.take(); }

 private:
  void render(const GumboNode* node, int depth) {
    if (auto t = html::text_of(node)) {
      w_.text(*t);
      return;
    }
    if (!html::is_element(node)) return;
    // Children of the start element have depth 1, so the first elements written flat are at depth
    // 161. Text was handled above and is kept at any depth.
    if (depth > kMaxDepth) {
      render_flat(node);
      return;
    }
    const GumboTag tag = tag_of(node);
    if (is_skipped(tag)) return;
    if (int level = heading_level(tag)) return render_heading(node, level, depth);
    switch (tag) {
      case GUMBO_TAG_BR: return w_.line_break();
      case GUMBO_TAG_HR:
        w_.block_break(2);
        // On a single line the rule is left out and its breaks shrink to one space.
        if (!w_.single_line()) w_.markup("* * *");
        w_.block_break(2);
        return;
      case GUMBO_TAG_STRONG: case GUMBO_TAG_B: return render_delimited(node, "**", depth);
      case GUMBO_TAG_EM: case GUMBO_TAG_I: return render_delimited(node, "_", depth);
      case GUMBO_TAG_CODE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: case GUMBO_TAG_TT:
        return render_inline_code(node);
      case GUMBO_TAG_PRE: case GUMBO_TAG_LISTING: case GUMBO_TAG_XMP: return render_pre(node);
      case GUMBO_TAG_A: return render_link(node, depth);
      case GUMBO_TAG_IMG: return render_image(node);
      case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_MENU: case GUMBO_TAG_DIR: return render_list(node, depth);
      case GUMBO_TAG_LI: return render_item(node, "- ", depth);
      case GUMBO_TAG_BLOCKQUOTE: return render_quote(node, depth);
      case GUMBO_TAG_TABLE: return render_table(node, depth);
      // Table cells come here when render_table passes its children on in single-line mode; the
      // breaks then become spaces between the cells.
      case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_TD: case GUMBO_TAG_TH:
        w_.block_break(1);
        render_children(node, depth);
        w_.block_break(1);
        return;
      default:
        break;
    }
    if (is_block(tag)) {
      w_.block_break(2);
      render_children(node, depth);
      w_.block_break(2);
      return;
    }
    render_children(node, depth);
  }

  void render_flat(const GumboNode* node) {
    // Only text and block breaks survive here; emphasis, link targets and images are lost.
    html::walk(node, [&](const GumboNode* n) {
      if (html::is_element(n)) {
        if (is_skipped(tag_of(n))) return html::Walk::SkipChildren;
        if (is_block(tag_of(n))) w_.block_break(2);
        return html::Walk::Descend;
      }
      if (auto t = html::text_of(n)) w_.text(*t);
      return html::Walk::Descend;
    });
  }

  void render_heading(const GumboNode* node, int level, int depth) {
    // The outer breaks must stay outside the single-line section, where they would be mere spaces.
    // Inside it a line break becomes a space, because a "#" heading ends with its line: "A", a
    // break and "B" at level 2 give "## A B".
    w_.block_break(2);
    w_.enter_single_line();
    auto mark = w_.open_inline(std::string(static_cast<std::size_t>(level), '#') + " ");
    render_children(node, depth);
    w_.close_inline(mark, "");
    w_.leave_single_line();
    w_.block_break(2);
  }

  void render_delimited(const GumboNode* node, const char* delimiter, int depth) {
    auto mark = w_.open_inline(delimiter);
    render_children(node, depth);
    w_.close_inline(mark, delimiter);
  }

  void render_inline_code(const GumboNode* node) {
    std::string code = raw_text(node);
    std::replace(code.begin(), code.end(), '\n', ' ');
    // Code made only of spaces is no content: it leaves at most a pending space.
    if (code.find_first_not_of(' ') == std::string::npos) {
      if (!code.empty()) w_.text(" ");
      return;
    }
    // A fence one backtick longer than the longest run inside cannot be closed by the code itself:
    // a run of 2 gives a fence of 3. The padding keeps a backtick at either end from merging with
    // the fence.
    const std::string fence(longest_run(code, '`') + 1, '`');
    const bool pad = code.front() == '`' || code.back() == '`';
    w_.markup(fence + (pad ? " " : "") + code + (pad ? " " : "") + fence);
  }

  void render_pre(const GumboNode* node) {
    std::string body = raw_text(node);
    // One final line feed is cut, or an empty line would stand before the closing fence.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (body.find_first_not_of(" \t\n\r\f") == std::string::npos) return;
    // A fenced block needs several lines, so in a heading or table cell the code goes inline.
    if (w_.single_line()) return render_inline_code(node);
    auto language = code_language(node);
    const GumboVector& kids = children(node);
    // The element's own class wins; otherwise the first direct code child that names a language is
    // used.
    for (unsigned i = 0; !language && i < kids.length; ++i) {
      if (tag_of(child(node, i)) == GUMBO_TAG_CODE) language = code_language(child(node, i));
    }
    const std::string fence(std::max<std::size_t>(3, longest_run(body, '`') + 1), '`');
    w_.block_break(2);
    w_.fenced_block(fence + language.value_or(""), body, fence);
    w_.block_break(2);
  }

  void render_link(const GumboNode* node, int depth) {
    auto href = html::attribute(node, "href");
    // Without a target only the content is written. A link with a target but no content vanishes,
    // while an image inside it counts as content.
    if (!href || href->empty()) return render_children(node, depth);
    auto mark = w_.open_inline("[");
    render_children(node, depth);
    w_.close_inline(mark, "](" + url_text(*href) + title_text(node) + ")");
  }

  void render_image(const GumboNode* node) {
    auto src = html::attribute(node, "src");
    if (!src || src->empty()) return;
    auto alt = html::attribute(node, "alt");
    std::string text = alt ? collapse_spaces(*alt) : std::string();
    std::string escaped;
    for (char c : text) {
      if (c == '[' || c == ']') escaped += '\\';
      escaped += c;
    }
    w_.markup("![" + escaped + "](" + url_text(*src) + title_text(node) + ")");
  }

  void render_list(const GumboNode* node, int depth) {
    // A list directly inside an item asks for one feed, so no blank line parts it from the item's
    // text.
    const bool nested = tag_of(node->parent) == GUMBO_TAG_LI;
    w_.block_break(nested ? 1 : 2);
    const bool ordered = tag_of(node) == GUMBO_TAG_OL;
    long number = 1;
    if (ordered) {
      if (auto start = html::attribute(node, "start")) {
        const std::string digits(*start);
        char* end = nullptr;
        const long value = std::strtol(digits.c_str(), &end, 10);
        // The whole attribute must be a number of at most nine digits, the limit for Markdown list
        // markers; otherwise counting starts at 1. The empty check is needed because strtol
        // accepts "" as 0, and an overflow fails the range test.
        if (!digits.empty() && end && *end == '\0' && value >= 0 && value < 1000000000) number = value;
      }
    }
    const GumboVector& kids = children(node);
    for (unsigned i = 0; i < kids.length; ++i) {
      const GumboNode* item = child(node, i);
      if (tag_of(item) == GUMBO_TAG_LI) {
        // An empty item still uses up its number, though its marker is never written.
        render_item(item, ordered ? std::to_string(number++) + ". " : std::string("- "), depth + 1);
      } else {
        render(item, depth + 1);
      }
    }
    w_.block_break(nested ? 1 : 2);
  }

  void render_item(const GumboNode* node, const std::string& marker, int depth) {
    w_.block_break(1);
    // The marker waits as a prefix until content comes, and its width becomes the indentation of
    // the lines after it.
    w_.push_prefix(marker, std::string(marker.size(), ' '));
    render_children(node, depth);
    w_.pop_prefix();
    w_.block_break(1);
  }

  void render_quote(const GumboNode* node, int depth) {
    w_.block_break(2);
    w_.push_prefix("> ", "> ");
    render_children(node, depth);
    w_.pop_prefix();
    w_.block_break(2);
  }

  // A cell's content on one line, '|' escaped.
  static std::string cell_text(const GumboNode* cell, int depth) {
    // No escaping of line starts, because the text will stand after a "|". Passing `depth` on
    // keeps nested tables within the recursion limit.
    Renderer inner(true, false);
    inner.render_children(cell, depth);
    std::string text = inner.take();
    std::string out;
    for (char c : text) {
      // Escaped after rendering, so that bars inside code and links are covered too.
      if (c == '|') out += '\\';
      out += c;
    }
    return out;
  }

  // Does not enter rows or cells, so the rows of a nested table are not mixed in.
  void collect_rows(const GumboNode* node, std::vector<const GumboNode*>& rows) {
    const GumboVector& kids = children(node);
    for (unsigned i = 0; i < kids.length; ++i) {
      const GumboNode* k = child(node, i);
      const GumboTag t = tag_of(k);
      if (t == GUMBO_TAG_TR) {
        rows.push_back(k);
      } else if (t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_TFOOT) {
        collect_rows(k, rows);
      }
    }
  }

  void render_table(const GumboNode* node, int depth) {
    // A table inside a cell or heading cannot have rows of its own and is reduced to its content.
    if (w_.single_line()) return render_children(node, depth);
    const GumboVector& kids = children(node);
    for (unsigned i = 0; i < kids.length; ++i) {
      // Captions are written ahead of the rows, wherever they stand in the table.
      if (tag_of(child(node, i)) == GUMBO_TAG_CAPTION) render(child(node, i), depth + 1);
    }
    std::vector<const GumboNode*> rows;
    collect_rows(node, rows);
    std::vector<std::vector<std::string>> cells;
    std::size_t columns = 0;
    for (const GumboNode* row : rows) {
      std::vector<std::string> line;
      const GumboVector& row_kids = children(row);
      for (unsigned i = 0; i < row_kids.length; ++i) {
        const GumboNode* cell = child(row, i);
        if (tag_of(cell) == GUMBO_TAG_TD || tag_of(cell) == GUMBO_TAG_TH) line.push_back(cell_text(cell, depth + 2));
      }
      // The widest row sets the column count; rows without a cell are left out.
      columns = std::max(columns, line.size());
      if (!line.empty()) cells.push_back(std::move(line));
    }
    if (cells.empty()) return;
    w_.block_break(2);
    for (std::size_t r = 0; r < cells.size(); ++r) {
      std::string line = "|";
      for (std::size_t c = 0; c < columns; ++c) {
        // Short rows are filled up with empty cells: next to a two-column row, a row with only "c"
        // becomes "| c | |".
        const std::string& text = c < cells[r].size() ? cells[r][c] : std::string();
        line += " " + text + (text.empty() ? "|" : " |");
      }
      if (r > 0) w_.line_break();
      w_.markup(line);
      // Markdown tables need a header, so the first row serves as one whether its cells are th or
      // td.
      if (r == 0) {
        std::string rule = "|";
        for (std::size_t c = 0; c < columns; ++c) rule += " --- |";
        w_.line_break();
        w_.markup(rule);
      }
    }
    w_.block_break(2);
  }

  MarkdownWriter w_;
};

}  // namespace

std::string convert_html_children(const GumboNode* element) {
  // Only the children are rendered, so the element's own tag adds no marker or break. A node that
  // is not an element gives an empty text.
  if (!html::is_element(element)) return {};
  Renderer renderer;
  renderer.render_children(element, 0);
  return renderer.take();
}

std::string convert_html_fragment(std::string_view html_text) {
  // `tree` owns the nodes and must live until the conversion has returned its string.
  auto tree = html::HtmlTree::parse_fragment(html_text);
  return convert_html_children(tree.root());
}

}  // namespace orvane::pipeline
