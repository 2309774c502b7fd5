/*
 * Takes URLs apart with libcurl and turns their hosts into comparable keys. parse_url does the
 * parsing and restores details libcurl drops; host_key applies a rule set to the result, and
 * url_text writes the parts back as text. has_authority_form and written_authority work on the raw
 * text, and parse_url leans on them for the strict written form and for empty queries and
 * fragments. Of the two loopback tests, one judges a parsed host and the other matches fixed
 * prefixes of a raw URL.
 */
#include "base/url_parts.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "base/ascii.hpp"
#include "base/unicode_text.hpp"

namespace orvane {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Text from curl_url_get belongs to the caller and must go back through curl_free.
struct CurlTextFree {
  void operator()(char* p) const { curl_free(p); }
};

// One part: none when the URL has no such part.
std::optional<std::string> part_of(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  // With flags of 0 libcurl does not fill in a scheme's default port, so a port appears only when
  // the URL writes one.
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlTextFree> text(raw);
  return std::string(text.get());
}

// An IPv6 literal (in brackets) in one spelling: an IPv4-mapped one as its IPv4 address, any other as
// inet_ntop writes it. Other hosts, and literals that do not read as IPv6, are kept.
std::string one_ip_spelling(const std::string& host) {
  if (host.size() < 2 || !host.starts_with('[') || !host.ends_with(']')) return host;
  const std::string literal(host, 1, host.size() - 2);
  in6_addr address{};
  if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return host;
  char text[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&address))
    return ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text) ? std::string(text) : host;
  if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) return host;
  std::string written(1, '[');
  written.append(text);
  written.push_back(']');
  return written;
}

}  // namespace

tl::expected<UrlParts, std::string> parse_url(std::string_view url, UrlOptions options) {
  std::string text = url.starts_with("//") ? "https:" + std::string(url) : std::string(url);
  // The c_str() below ends at the first NUL, so libcurl would see only part of the text.
  if (text.find('\0') != std::string::npos) return tl::unexpected(std::string("Malformed input to a URL function"));
  if (options.written_form) {
    // Looks at `url`, not `text`, so a scheme-relative "//host" has no authority here and is
    // refused. The text form of host_key therefore adds "https:" itself.
    const auto authority = written_authority(url);
    const auto at = authority.rfind('@');
    const auto host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (authority.empty() || host_and_port.find('%') != std::string_view::npos)
      return tl::unexpected(std::string(kNotWrittenForm));
  }
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return tl::unexpected(std::string("Out of memory"));
  // Any scheme: callers decide which ones they accept.
  unsigned int flags = CURLU_NON_SUPPORT_SCHEME;
  if (options.allow_space) flags |= CURLU_ALLOW_SPACE;
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));

  UrlParts parts;
  parts.scheme = part_of(handle.get(), CURLUPART_SCHEME).value_or("");
  auto user = part_of(handle.get(), CURLUPART_USER);
  auto password = part_of(handle.get(), CURLUPART_PASSWORD);
  auto login_options = part_of(handle.get(), CURLUPART_OPTIONS);
  parts.has_user_info = user || password || login_options;
  if (user) parts.user_info = *user;
  if (login_options) parts.user_info += ";" + *login_options;
  if (password) parts.user_info += ":" + *password;
  std::string host = part_of(handle.get(), CURLUPART_HOST).value_or("");
  parts.host = options.keep_host_case ? std::move(host) : text::to_lower(host);
  if (auto port = part_of(handle.get(), CURLUPART_PORT)) {
    std::uint16_t number = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (ec == std::errc() && end == port->data() + port->size()) parts.port = number;
  }
  parts.path = part_of(handle.get(), CURLUPART_PATH).value_or("/");
  parts.query = part_of(handle.get(), CURLUPART_QUERY);
  parts.fragment = part_of(handle.get(), CURLUPART_FRAGMENT);
  // libcurl drops an empty "?" or "#"; the text after the authority still holds them.
  if (!parts.query || !parts.fragment) {
    std::string_view rest(text);
    const auto authority = written_authority(rest);
    rest = authority.empty() ? rest.substr(rest.find(':') + 1)
                             : rest.substr(authority.data() - rest.data() + authority.size());
    const auto hash = rest.find('#');
    if (hash != std::string_view::npos && !parts.fragment) parts.fragment.emplace();
    if (rest.substr(0, hash).find('?') != std::string_view::npos && !parts.query) parts.query.emplace();
  }
  return parts;
}

// Presence is tested, not length, so a bare "@" and an empty "?" or "#" are written back too.
std::string url_text(const UrlParts& parts) {
  std::string out = parts.scheme + "://";
  if (parts.has_user_info) out += parts.user_info + "@";
  out += parts.host;
  if (parts.port) out += ":" + std::to_string(*parts.port);
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

std::optional<std::string> host_key(const UrlParts& parts, HostKeyRules rules) {
  const bool web = parts.scheme == "http" || parts.scheme == "https";
  if (rules.schemes == HostKeyRules::Schemes::web && !web) return std::nullopt;
  if (parts.has_user_info && rules.user_info == HostKeyRules::UserInfo::refuse) return std::nullopt;
  std::string host = text::to_lower(parts.host);
  if (rules.ip_literal == HostKeyRules::IpLiteral::one_spelling) host = one_ip_spelling(host);
  if (rules.www == HostKeyRules::Www::drop && host.starts_with("www.")) host.erase(0, 4);
  if (host.empty()) return std::nullopt;
  // A kept bare "@" still shows in the key: "@host" differs from "host".
  std::string key = parts.has_user_info ? text::to_lower(parts.user_info) + "@" + host : host;
  if (parts.port) {
    const bool is_default = (parts.scheme == "http" && *parts.port == 80) || (parts.scheme == "https" && *parts.port == 443);
    if (rules.port == HostKeyRules::Port::keep || !is_default) key += ":" + std::to_string(*parts.port);
  }
  return key;
}

std::optional<std::string> host_key(std::string_view url, HostKeyRules rules) {
  const std::string absolute = url.starts_with("//") ? "https:" + std::string(url) : std::string(url);
  auto parts = parse_url(absolute, {.allow_space = true, .written_form = true});
  if (!parts) return std::nullopt;
  return host_key(*parts, rules);
}

std::optional<std::string> url_host(std::string_view url) {
  // The default options apply, so "https:/host", which the text form of host_key refuses, still
  // gives a host here.
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  return std::move(parts->host);
}

bool has_authority_form(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto alpha = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(static_cast<unsigned char>(url[0]))) return false;
  for (unsigned char c : url.substr(0, colon))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  const auto rest = url.substr(colon + 3);
  // Position 0 means an empty authority; npos, when no delimiter follows, passes.
  return !rest.empty() && rest.find_first_of("/?#") != 0;
}

std::string_view written_authority(std::string_view url) {
  if (!has_authority_form(url)) return {};
  const auto rest = url.substr(url.find("://") + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string literal(host.substr(1, host.size() - 2));
    // erase throws when its start lies beyond the end, so the npos of a missing "%" is capped to
    // the size, which erases nothing.
    literal.erase(std::min(literal.find('%'), literal.size()));  // a zone names the interface only
    in6_addr address{};
    if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return false;
    return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
  }
  const std::string name = ascii_lower(host);
  std::string_view bare = name;
  if (bare.ends_with('.')) bare.remove_suffix(1);
  if (bare == "localhost" || bare.ends_with(".localhost")) return true;
  // inet_aton reads the same shorthand and hex forms as libcurl; it also takes trailing blanks,
  // which no host holds.
  if (name.empty() || name.find_first_not_of("0123456789abcdefx.") != std::string::npos) return false;
  in_addr address{};
  // ntohl puts the first number of the address in the top byte: "127.1" reads as 0x7F000001, and
  // the shift by 24 leaves 127.
  return ::inet_aton(name.c_str(), &address) != 0 && (ntohl(address.s_addr) >> 24) == 127;
}

bool is_loopback_http_url(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    return digits > 0 && digits <= 5 && (digits == rest.size() || rest[digits] == '/');
  }
  return false;
}

}  // namespace orvane
