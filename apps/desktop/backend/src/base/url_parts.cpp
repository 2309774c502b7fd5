#include "base/url_parts.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "base/unicode_text.hpp"

namespace orvane {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
  void operator()(char* p) const { curl_free(p); }
};

// One part: none when the URL has no such part.
std::optional<std::string> part_of(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlTextFree> text(raw);
  return std::string(text.get());
}

}  // namespace

tl::expected<UrlParts, std::string> parse_url(std::string_view url) {
  std::string text = url.starts_with("//") ? "https:" + std::string(url) : std::string(url);
  if (text.find('\0') != std::string::npos) return tl::unexpected(std::string("Malformed input to a URL function"));
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) return tl::unexpected(std::string("Out of memory"));
  // Any scheme: callers decide which ones they accept.
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));

  UrlParts parts;
  parts.scheme = part_of(handle.get(), CURLUPART_SCHEME).value_or("");
  parts.has_user_info = part_of(handle.get(), CURLUPART_USER).has_value() ||
                        part_of(handle.get(), CURLUPART_PASSWORD).has_value();
  parts.host = text::to_lower(part_of(handle.get(), CURLUPART_HOST).value_or(""));
  if (auto port = part_of(handle.get(), CURLUPART_PORT)) {
    std::uint16_t number = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (ec == std::errc() && end == port->data() + port->size()) parts.port = number;
  }
  parts.path = part_of(handle.get(), CURLUPART_PATH).value_or("/");
  parts.query = part_of(handle.get(), CURLUPART_QUERY);
  parts.fragment = part_of(handle.get(), CURLUPART_FRAGMENT);
  return parts;
}

std::optional<std::string> url_host(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return std::nullopt;
  return std::move(parts->host);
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
