#pragma once
// HTML parsing of crawled posts: visible text, word count and links classed as internal or external.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

namespace orvane {

struct ExtractedLink {
  std::string url;          // the href as the parser decoded it, neither trimmed nor resolved
  std::string anchor_text;  // never empty
  bool is_internal = false;
};

struct ParsedHtml {
  std::string text;  // visible text fragments joined by one space
  std::vector<ExtractedLink> links;
  std::uint32_t word_count = 0;
  std::uint32_t internal_link_count = 0;
  std::uint32_t external_link_count = 0;
};

// Parses a post's rendered content (a fragment) against the site's base URL. Never fails.
// Links whose scheme is neither http nor https (mailto:, tel:, javascript:, data: ...) point nowhere
// on the web and are left out of the links and of both counts.
ParsedHtml parse_html(std::string_view html, std::string_view site_url);

// The lower-cased host of an absolute ("http:" or "https:", any letter case) or scheme-relative ("//")
// URL; absent when the URL is no web address. Ports and user information stay in the text. Empty when
// the address is not written "scheme://host" or does not parse: no site has that host.
std::optional<std::string> extract_host(std::string_view url);

// The contents of every text node below `element`, in document order, unchanged.
std::vector<std::string> collect_text_fragments(const GumboNode* element);

// True when `href` (after trimming) starts with a URI scheme other than http or https.
bool has_non_web_scheme(std::string_view href);

}  // namespace orvane
