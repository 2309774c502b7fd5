/*
 * Turns a post's HTML fragment into visible text, a word count and classified links. parse_html
 * builds one tree and reads it twice: first for the anchors, whose hrefs are filtered and then
 * compared with the site's host, then for the text outside hidden elements. The two passes share
 * only the tree, so a link inside a nav or footer is still listed though its words are not
 * counted.
 */
#include "parser/html.hpp"

#include <array>
#include <cctype>

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"
#include "base/url_parts.hpp"
#include "parser/html_tree.hpp"
#include "parser/selector.hpp"

namespace orvane {

namespace {

constexpr std::array<std::string_view, 7> kHiddenElements = {"nav",    "style",  "aside",   "script",
                                                            "footer", "iframe", "noscript"};

bool is_hidden(const GumboNode* element) {
  auto name = html::local_name(element);
  for (auto hidden : kHiddenElements)
    if (name == hidden) return true;
  return false;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
  return out;
}

// Each text node is trimmed and kept apart, so "foo<b>bar</b>" gives "foo bar", which is two
// words.
std::string visible_text(const GumboNode* root) {
  std::vector<std::string> kept;
  html::walk(root, [&](const GumboNode* node) {
    if (html::is_element(node)) return is_hidden(node) ? html::Walk::SkipChildren : html::Walk::Descend;
    if (auto t = html::text_of(node)) {
      auto trimmed = text::trim_white_space(*t);
      if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    return html::Walk::Descend;
  });
  return join(kept);
}

// `href` must not be empty, since front() is read at once; parse_html drops empty ones first. "/a"
// is internal here, while "//host/a" goes on to the host comparison.
bool is_internal_link(std::string_view href, const std::optional<std::string>& site_host) {
  if (href.front() == '/' && (href.size() == 1 || href[1] != '/')) return true;
  auto link_host = extract_host(href);
  // No host at all means a relative address such as "page.html", which stays on the site.
  if (!link_host) return true;
  // Without the empty check, a malformed link, whose host is also empty, would match a malformed
  // site URL.
  if (!site_host || site_host->empty()) return false;
  return *link_host == *site_host;
}

}  // namespace

bool has_non_web_scheme(std::string_view href) {
  auto s = text::trim_white_space(href);
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  std::size_t i = 1;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  if (i >= s.size() || s[i] != ':') return false;
  auto scheme = s.substr(0, i);
  // The length checks keep a longer scheme such as "httpx" from passing as http by its prefix.
  return !(starts_with_ignoring_ascii_case(scheme, "http") && scheme.size() == 4) &&
         !(starts_with_ignoring_ascii_case(scheme, "https") && scheme.size() == 5);
}

std::optional<std::string> extract_host(std::string_view url) {
  const auto s = text::trim_white_space(url);
  if (!s.starts_with("//") && !starts_with_ignoring_ascii_case(s, "https:") && !starts_with_ignoring_ascii_case(s, "http:"))
    return std::nullopt;
  // A web address not written "scheme://host" ("https:/host", an escaped host) or that does not parse
  // has no host that can match the site's: an empty one.
  return host_key(s, kCrawledLinkHost).value_or(std::string());
}

std::vector<std::string> collect_text_fragments(const GumboNode* element) {
  std::vector<std::string> out;
  html::walk(element, [&](const GumboNode* node) {
    if (auto t = html::text_of(node)) out.emplace_back(*t);
    return html::Walk::Descend;
  });
  return out;
}

ParsedHtml parse_html(std::string_view html_text, std::string_view site_url) {
  ParsedHtml result;
  auto tree = html::HtmlTree::parse_fragment(html_text);
  const GumboNode* root = tree.root();
  if (!root) return result;

  // Compiled once, on the first call that gets this far, and reused by later ones.
  static const auto anchors = html::Selector::compile("a");
  const auto site_host = extract_host(site_url);
  for (const GumboNode* a : anchors->select(root)) {
    auto href = html::attribute(a, "href");
    if (!href) continue;
    auto anchor = std::string(text::trim_white_space(join(collect_text_fragments(a))));
    // A link around only an image has no text and is dropped here. The empty test must precede
    // front().
    if (href->empty() || anchor.empty() || href->front() == '#') continue;
    if (has_non_web_scheme(*href)) continue;
    ExtractedLink link{std::string(*href), std::move(anchor), is_internal_link(*href, site_host)};
    ++(link.is_internal ? result.internal_link_count : result.external_link_count);
    result.links.push_back(std::move(link));
  }

  result.text = visible_text(root);
  result.word_count = static_cast<std::uint32_t>(text::count_words(result.text));
  return result;
}

}  // namespace orvane
