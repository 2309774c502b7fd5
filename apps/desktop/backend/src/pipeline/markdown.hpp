#pragma once
// A crawled post's HTML as Markdown, with an index of its heading lines.
//
// The content element (the first match of CONTENT_SELECTORS) is converted when the page has one; otherwise
// the whole page is, after page furniture (scripts, styles, navigation, sidebars, comments ...) was cut from
// the HTML text by 24 regular-expression passes. Both paths end in the same heading normalisation (setext
// underlines become "#"/"##" lines) and blank-line tidy. Pure functions; they never fail.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::pipeline {

struct MarkdownHeading {
  std::string text;            // without the '#' run, trimmed
  std::size_t line_index = 0;  // among all lines of the Markdown, empty ones counted
  std::size_t byte_offset = 0; // of the line's first byte
  std::uint8_t level = 1;      // 1 to 6

  bool operator==(const MarkdownHeading&) const = default;
};

struct MarkdownDocument {
  std::string markdown;
  std::vector<MarkdownHeading> headings;  // in line order
};

inline constexpr std::array<const char*, 7> CONTENT_SELECTORS = {
    "article", "main", ".entry-content", ".post-content", ".content", ".article-content", "[role=\"main\"]"};
inline constexpr std::array<const char*, 5> NOISE_TAGS = {"nav", "header", "footer", "aside", "noscript"};
inline constexpr std::array<const char*, 13> NOISE_CLASSES = {
    "sidebar",       "widget",        "menu",        "navigation",   "breadcrumb",   "comments",    "comment-form",
    "related-posts", "author-bio",    "share-buttons", "social-share", "advertisement", "ad-wrapper"};
inline constexpr std::array<const char*, 4> NOISE_IDS = {"comments", "sidebar", "footer", "header"};

// clean_html_for_markdown, then the heading index of its lines.
MarkdownDocument html_to_markdown(std::string_view html);
// The Markdown text alone.
std::string clean_html_for_markdown(std::string_view html);

// The steps, exposed for their own tests.
// The 24 removal passes over the HTML text, in their order.
std::string remove_page_noise(std::string_view html);
// A text line followed by a line of at least two '=' (or '-') becomes "# {}" (or "## {}").
std::string normalize_setext_headings(std::string_view markdown);
// Every line trimmed, runs of empty lines cut to one, the whole trimmed.
std::string tidy_blank_lines(std::string_view markdown);
// The heading lines of an already tidied text.
std::vector<MarkdownHeading> index_headings(std::string_view markdown);

// Lines split at "\n"; a "\r" right before it belongs to the break; a final "\n" starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace orvane::pipeline
