#include "pipeline/markdown.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/ascii.hpp"
#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "parser/html_tree.hpp"
#include "parser/selector.hpp"
#include "pipeline/markdown_converter.hpp"

namespace orvane::pipeline {

namespace {

std::unique_ptr<RE2> compile_pattern(const std::string& pattern) {
  // Byte semantics: every byte is a character, so invalid UTF-8 in a page cannot stop a match; the
  // patterns themselves are ASCII, which matches the same way as in UTF-8 mode.
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) panic(fmt::format("removal pattern {} does not compile: {}", pattern, re->error()));
  return re;
}

struct RemovalPass {
  std::unique_ptr<RE2> pattern;
  // Lower-case texts every match contains: a text without one of them cannot match, so the pass is skipped.
  std::vector<std::string> required;
};

// The 24 passes in their order: script, style, the tag, class and id templates.
const std::vector<RemovalPass>& removal_passes() {
  static const std::vector<RemovalPass> passes = [] {
    std::vector<RemovalPass> out;
    out.push_back({compile_pattern("(?is)<script[^>]*>.*?</script>"), {"<script", "</script>"}});
    out.push_back({compile_pattern("(?is)<style[^>]*>.*?</style>"), {"<style", "</style>"}});
    for (const char* tag : NOISE_TAGS) {
      out.push_back({compile_pattern(fmt::format("(?is)<{}[^>]*>.*?</{}>", tag, tag)),
                     {fmt::format("<{}", tag), fmt::format("</{}>", tag)}});
    }
    for (const char* cls : NOISE_CLASSES) {
      out.push_back({compile_pattern(fmt::format("(?is)<[^>]+class=\"[^\"]*\\b{}\\b[^\"]*\"[^>]*>.*?</[^>]+>", cls)),
                     {"class=\"", cls, "</"}});
    }
    for (const char* id : NOISE_IDS) {
      out.push_back({compile_pattern(fmt::format("(?is)<[^>]+id=\"{}\"[^>]*>.*?</[^>]+>", id)),
                     {fmt::format("id=\"{}\"", id), "</"}});
    }
    return out;
  }();
  return passes;
}

// Runs the passes over `text`; true when any of them removed something.
bool remove_noise_in_place(std::string& text) {
  bool changed = false;
  // ASCII lower-casing: the patterns' literals are ASCII and, in byte mode, fold only ASCII letters.
  std::string lower = ascii_lower(text);
  for (const auto& pass : removal_passes()) {
    bool possible = true;
    for (const auto& literal : pass.required) possible = possible && lower.find(literal) != std::string::npos;
    if (!possible) continue;
    if (RE2::GlobalReplace(&text, *pass.pattern, "") > 0) {
      changed = true;
      lower = ascii_lower(text);
    }
  }
  return changed;
}

const std::vector<html::Selector>& content_selectors() {
  static const std::vector<html::Selector> selectors = [] {
    std::vector<html::Selector> out;
    // A selector that does not compile is passed over.
    for (const char* text : CONTENT_SELECTORS) {
      if (auto s = html::Selector::compile(text)) out.push_back(std::move(*s));
    }
    return out;
  }();
  return selectors;
}

const html::Selector& body_selector() {
  static const html::Selector body = [] {
    auto s = html::Selector::compile("body");
    if (!s) panic("selector body does not compile");
    return std::move(*s);
  }();
  return body;
}

bool only_char(std::string_view s, char c) {
  for (char x : s)
    if (x != c) return false;
  return true;
}

// The first element of the first selector with a match; null when no selector matches. One walk serves
// every selector: it records each selector's first match and ends once the first selector has one.
const GumboNode* content_element(const html::HtmlTree& tree) {
  const GumboNode* document = tree.document();
  if (!document) return nullptr;
  const auto& selectors = content_selectors();
  std::vector<const GumboNode*> first(selectors.size(), nullptr);
  std::size_t best = selectors.size();  // selectors from here on cannot win any more
  html::walk(document, [&](const GumboNode* node) {
    if (best == 0) return html::Walk::SkipChildren;
    if (node != document && html::is_element(node)) {
      for (std::size_t i = 0; i < best; ++i) {
        if (!first[i] && selectors[i].matches(node)) {
          first[i] = node;
          best = i;
          break;
        }
      }
    }
    return html::Walk::Descend;
  });
  return best < selectors.size() ? first[best] : nullptr;
}

// The converter's Markdown of the page: the content element's children when there is one, else the body's
// children after the removal passes (or the cleaned text itself when the page has no body). The parsed
// tree of an unchanged text is used again rather than parsed a second time.
std::string convert_page(std::string_view page) {
  auto tree = html::HtmlTree::parse_document(page);
  if (const GumboNode* element = content_element(tree)) return convert_html_children(element);
  std::string cleaned(page);
  std::optional<html::HtmlTree> reparsed;
  if (remove_noise_in_place(cleaned)) reparsed.emplace(html::HtmlTree::parse_document(cleaned));
  const html::HtmlTree& cleaned_tree = reparsed ? *reparsed : tree;
  if (const GumboNode* document = cleaned_tree.document()) {
    if (const GumboNode* body = body_selector().first(document)) return convert_html_children(body);
  }
  return convert_html_fragment(cleaned);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

std::string remove_page_noise(std::string_view html) {
  std::string text(html);
  remove_noise_in_place(text);
  return text;
}

std::string normalize_setext_headings(std::string_view markdown) {
  const auto lines = split_lines(markdown);
  std::string out;
  out.reserve(markdown.size());
  bool first = true;
  auto emit = [&](std::string_view a, std::string_view b) {
    if (!first) out += '\n';
    first = false;
    out += a;
    out += b;
  };
  for (std::size_t i = 0; i < lines.size();) {
    const auto line = text::trim_white_space(lines[i]);
    if (!line.empty() && i + 1 < lines.size()) {
      const auto next = text::trim_white_space(lines[i + 1]);
      if (next.size() >= 2 && only_char(next, '=')) {
        emit("# ", line);
        i += 2;
        continue;
      }
      if (next.size() >= 2 && only_char(next, '-')) {
        emit("## ", line);
        i += 2;
        continue;
      }
    }
    emit(lines[i], "");
    ++i;
  }
  return out;
}

std::string tidy_blank_lines(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  bool previous_empty = false;
  bool first = true;
  for (auto line : split_lines(markdown)) {
    const auto trimmed = text::trim_white_space(line);
    if (trimmed.empty()) {
      if (previous_empty) continue;
      previous_empty = true;
    } else {
      previous_empty = false;
    }
    if (!first) out += '\n';
    first = false;
    out += trimmed;
  }
  return std::string(text::trim_white_space(out));
}

std::vector<MarkdownHeading> index_headings(std::string_view markdown) {
  std::vector<MarkdownHeading> headings;
  std::size_t offset = 0;
  std::size_t index = 0;
  for (auto line : split_lines(markdown)) {
    const auto trimmed = text::trim_white_space(line);
    if (!trimmed.empty() && trimmed.front() == '#') {
      std::size_t hashes = 0;
      while (hashes < trimmed.size() && trimmed[hashes] == '#') ++hashes;
      MarkdownHeading heading;
      heading.level = static_cast<std::uint8_t>(std::min<std::size_t>(hashes, 6));
      heading.text = std::string(text::trim_white_space(trimmed.substr(hashes)));
      heading.line_index = index;
      heading.byte_offset = offset;
      headings.push_back(std::move(heading));
    }
    offset += line.size() + 1;
    ++index;
  }
  return headings;
}

std::string clean_html_for_markdown(std::string_view html) {
  return tidy_blank_lines(normalize_setext_headings(convert_page(html)));
}

MarkdownDocument html_to_markdown(std::string_view html) {
  MarkdownDocument doc;
  doc.markdown = clean_html_for_markdown(html);
  doc.headings = index_headings(doc.markdown);
  return doc;
}

}  // namespace orvane::pipeline
