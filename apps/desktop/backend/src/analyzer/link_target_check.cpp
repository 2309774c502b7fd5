#include "analyzer/link_target_check.hpp"

#include <cstdint>
#include <climits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/ascii.hpp"
#include "base/html_entities.hpp"
#include "base/unicode_text.hpp"
#include "base/url_parts.hpp"

namespace orvane::analyzer {

namespace {

bool is_web_scheme_prefix(std::string_view url) {
  return starts_with_ignoring_ascii_case(url, "http://") || starts_with_ignoring_ascii_case(url, "https://");
}

// The comparison key of an absolute http(s) address written "scheme://host"; none for anything else.
std::optional<std::string> target_host_key(std::string_view url) {
  if (!is_web_scheme_prefix(url)) return std::nullopt;
  auto parts = parse_url(url, {.written_form = true});
  if (!parts) return std::nullopt;
  return host_key(*parts, kLinkTargetHost);
}

// Calls `visit` with each code point of `text`; ill-formed bytes give a negative value.
template <class Visit>
bool any_code_point(std::string_view text, const Visit& visit) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return true;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (visit(c)) return true;
  }
  return false;
}

bool is_control(UChar32 c) { return c >= 0 && u_charType(c) == U_CONTROL_CHAR; }

// A character a reader does not see but that still decides whether the phrase matches: controls, format
// characters (the soft hyphen and zero-width ones among them) and the line and paragraph separators. The
// zero-width non-joiner and joiner are letters of a word in Persian and Indic scripts and in emoji: the
// word is not written without them.
bool is_invisible(UChar32 c) {
  if (c < 0 || c == 0x200C || c == 0x200D) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

// A character that could end the href attribute, start another one, or read differently in a browser
// than in the parser that checked the host.
bool breaks_an_attribute(UChar32 c) {
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || is_control(c) || (c >= 0 && u_isUWhiteSpace(c));
}

// An '&' that a browser would read as the start of a character reference: one closed by ';' as
// html::read_character_reference reads it, or a numeric one, which needs no ';'.
bool holds_character_reference(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    std::uint32_t cp = 0;
    if (html::read_character_reference(text, at, cp) > 0) return true;
    if (at + 1 < text.size() && text[at + 1] == '#') return true;
  }
  return false;
}

}  // namespace

SiteHosts::SiteHosts(std::string_view site_base_url, const std::vector<std::string_view>& permalinks) {
  if (auto site = target_host_key(site_base_url)) hosts_.insert(std::move(*site));
  std::unordered_map<std::string, std::size_t> counts;
  for (auto permalink : permalinks)
    if (auto key = target_host_key(permalink)) ++counts[*key];
  for (auto& [key, count] : counts)
    if (count * 2 > permalinks.size()) hosts_.insert(key);
}

bool SiteHosts::holds(std::string_view url) const {
  auto key = target_host_key(url);
  return key && hosts_.count(*key) > 0;
}

TextResult<void> check_link_target(std::string_view url, const SiteHosts& hosts) {
  if (url.empty()) return tl::unexpected(std::string("Target URL cannot be empty"));
  if (!is_web_scheme_prefix(url)) return tl::unexpected(std::string("Target URL must be an http or https address"));
  if (any_code_point(url, breaks_an_attribute))
    return tl::unexpected(
        std::string("Target URL must not contain white space, quotes, angle brackets, backslashes or control characters"));
  // libcurl also reads "http:///host" as host "host" and decodes escapes in a host; the browser that
  // follows the link reads neither so.
  auto parts = parse_url(url, {.written_form = true});
  if (!parts) return tl::unexpected(std::string("Target URL must be an http or https address"));
  if (parts->has_user_info) return tl::unexpected(std::string("Target URL must not carry a user name or password"));
  if (!host_key(*parts, kLinkTargetHost)) return tl::unexpected(std::string("Target URL must be an http or https address"));
  if (!hosts.holds(url)) return tl::unexpected(fmt::format("Target URL {} is not an address of this site", url));
  return {};
}

TextResult<void> check_anchor_keyword(std::string_view keyword) {
  if (text::is_blank(keyword)) return tl::unexpected(std::string("Keyword cannot be empty"));
  if (any_code_point(keyword, is_invisible))
    return tl::unexpected(std::string("Keyword must not contain control or invisible characters"));
  // Tags, shortcodes and character references: the content holds them as markup, never as the text a
  // reader sees, so a phrase holding one matches nothing on one road and something else on the other. A
  // lone '&' ("AT&T", "Q&A") is text, which the content spells "&" or "&amp;" alike.
  if (keyword.find_first_of("<>[]") != std::string_view::npos || holds_character_reference(keyword))
    return tl::unexpected(std::string("Keyword must be plain text without markup"));
  return {};
}

}  // namespace orvane::analyzer
