#include "wordpress/client.hpp"

#include <openssl/evp.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "logging/logger.hpp"
#include "wordpress/permalink_index.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::wordpress::client";

constexpr const char* kPostFields =
    "id,date,date_gmt,modified,modified_gmt,slug,status,type,link,title,content,excerpt,author,categories,tags";
constexpr const char* kPageFields =
    "id,date,date_gmt,modified,modified_gmt,slug,status,type,link,title,content,excerpt,author";

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (!host.empty()) {
    auto dot = host.find('.');
    auto part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    if (host.empty()) return false;
  }
  return parts == 4 && first == 127;
}

// Reads a header value as a signed 64-bit decimal integer: optional sign, digits, nothing else.
std::int64_t read_total(const std::optional<std::string>& value) {
  if (!value) return 0;
  for (unsigned char c : *value)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return 0;
  std::string_view s = *value;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  // Parse with the sign attached so that the most negative value still fits.
  std::string text = (negative ? "-" : "") + std::string(s);
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return out;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A text with one kind of escaping undone, and for each of its bytes (and its end) where that byte's
// spelling starts in the original, so that a secret found in it can be cut out of the original.
struct Unescaped {
  std::string text;
  std::vector<std::size_t> from;

  void put(std::string_view bytes, std::size_t origin) {
    for (char c : bytes) {
      text += c;
      from.push_back(origin);
    }
  }
};

// Reads an escape at `s[i]`: its decoded bytes and its length in `s`; 0 when there is none.
using EscapeReader = std::size_t (*)(std::string_view s, std::size_t i, std::string& decoded);

std::size_t percent_escape(std::string_view s, std::size_t i, std::string& decoded) {
  if (s[i] != '%' || i + 2 >= s.size() || hex_digit(s[i + 1]) < 0 || hex_digit(s[i + 2]) < 0) return 0;
  decoded = std::string(1, static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
  return 3;
}

// Form encoding: also "+" for a blank.
std::size_t form_escape(std::string_view s, std::size_t i, std::string& decoded) {
  if (s[i] != '+') return percent_escape(s, i, decoded);
  decoded = " ";
  return 1;
}

std::size_t json_escape(std::string_view s, std::size_t i, std::string& decoded) {
  if (s[i] != '\\' || i + 1 >= s.size()) return 0;
  const char c = s[i + 1];
  const char* simple = "\"\\/bfnrt";
  const char* meant = "\"\\/\b\f\n\r\t";
  if (const char* at = std::strchr(simple, c); at && c) {
    decoded = std::string(1, meant[at - simple]);
    return 2;
  }
  auto unit = [&](std::size_t at) -> int {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      if (hex_digit(s[k]) < 0) return -1;
      v = v * 16 + hex_digit(s[k]);
    }
    return v;
  };
  const int first = unit(i);
  if (first < 0) return 0;
  decoded.clear();
  if (first >= 0xD800 && first < 0xDC00) {
    const int second = unit(i + 6);
    if (second >= 0xDC00 && second < 0xE000) {
      append_utf8(decoded, 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                               (static_cast<std::uint32_t>(second) - 0xDC00));
      return 12;
    }
  }
  append_utf8(decoded, static_cast<std::uint32_t>(first));
  return 6;
}

std::size_t html_entity(std::string_view s, std::size_t i, std::string& decoded) {
  if (s[i] != '&') return 0;
  const auto end = s.find(';', i);
  if (end == std::string_view::npos || end - i > 10) return 0;
  const auto name = s.substr(i + 1, end - i - 1);
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"sol", '/'}, {"plus", '+'}, {"equals", '='}};
  for (const auto& [n, c] : kNamed)
    if (name == n) {
      decoded = std::string(1, c);
      return end - i + 1;
    }
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  std::uint32_t cp = 0;
  for (char c : name.substr(hex ? 2 : 1)) {
    const int d = hex ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0 || cp > 0x10FFFF) return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (cp > 0x10FFFF) return 0;
  decoded.clear();
  append_utf8(decoded, cp);
  return end - i + 1;
}

Unescaped unescape(std::string_view s, EscapeReader read) {
  Unescaped out;
  std::string decoded;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t used = read ? read(s, i, decoded) : 0;
    if (used) {
      out.put(decoded, i);
      i += used;
    } else {
      out.put(s.substr(i, 1), i);
      ++i;
    }
  }
  out.from.push_back(s.size());
  return out;
}

// Cuts every spelling of each secret out of `text`: as it is, percent-encoded, JSON-escaped or
// written with HTML entities (any mix of escaped and plain characters within one of those).
void redact_secrets(std::string& text, const std::vector<std::string>& secrets) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (EscapeReader reader : {EscapeReader{nullptr}, EscapeReader{percent_escape}, EscapeReader{form_escape},
                              EscapeReader{json_escape}, EscapeReader{html_entity}}) {
    const Unescaped view = unescape(text, reader);
    for (const auto& secret : secrets) {
      if (secret.empty()) continue;
      for (auto at = view.text.find(secret); at != std::string::npos; at = view.text.find(secret, at + 1)) {
        // The cut ends where the spelling of the secret's last byte ends (an escape may spell several bytes).
        std::size_t next = at + secret.size();
        while (view.from[next] == view.from[next - 1] && next < view.text.size()) ++next;
        cuts.emplace_back(view.from[at], view.from[next]);
      }
    }
  }
  if (cuts.empty()) return;
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged{cuts.front()};
  for (const auto& cut : cuts) {
    if (cut.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, cut.second);
    } else {
      merged.push_back(cut);
    }
  }
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) text.replace(it->first, it->second - it->first, "[redacted]");
}

// An Authorization header or field, echoed in any spelling: its value goes, up to the end of the token.
const RE2& echoed_authorization() {
  static const RE2 pattern(
      R"((?i)(authorization[\]"']*\s*(?:=>|:|=)\s*["']?(?:(?:basic|bearer|digest)\s+)?)[^\s"'<>,;&]+)");
  return pattern;
}

// The address as it may be used: scheme, host, port and path, without a trailing "/".
std::string usable_address(const wp::WebAddress& a) {
  std::string out = a.scheme + "://" + a.host;
  if (!a.port.empty()) out += ":" + a.port;
  std::string_view path = a.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return out + std::string(path);
}

}  // namespace

namespace wp {

std::optional<std::string> site_address_problem(std::string_view url) {
  if (!is_secure_site_address(url)) return std::string(kInsecureAddress);
  auto address = parse_web_address(trim_blanks(url));
  if (!address)
    return std::string(
        "The site address is not a valid web address. Enter it as your site's home address, for example "
        "https://example.com.");
  if (address->has_user_info)
    return fmt::format(
        "The site address must not contain a user name or password. Enter them in their own fields and use {} as "
        "the site address.",
        usable_address(*address));
  if (address->has_query || address->has_fragment)
    return fmt::format(
        "The site address must not contain a query (\"?...\") or a fragment (\"#...\"). Use {} as the site "
        "address.",
        usable_address(*address));
  return std::nullopt;
}

bool is_secure_site_address(std::string_view url) {
  auto s = trim_blanks(url);
  if (starts_with_ignoring_case(s, "https://")) return true;
  if (!starts_with_ignoring_case(s, "http://")) return false;
  s.remove_prefix(7);
  auto authority = s.substr(0, s.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    return host == "::1" || lower_ascii(host) == "0:0:0:0:0:0:0:1";
  }
  host = authority.substr(0, authority.find(':'));
  auto lowered = lower_ascii(host);
  if (lowered == "localhost" || lowered == "localhost.") return true;
  return is_loopback_ipv4(host);
}

}  // namespace wp

std::string wp_status_text(long status) {
  auto phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::string wordpress_error_message(long status, std::string_view label, std::string_view body) {
  switch (status) {
    case 401:
      return fmt::format("{}: Authentication failed. Check your username and Application Password.", label);
    case 403:
      return fmt::format(
          "{}: REST API access is blocked. Check security plugins (Wordfence, iThemes) or hosting firewall.", label);
    case 404:
      return fmt::format(
          "{}: REST API not found. Make sure WordPress is installed at this URL and permalinks are enabled.", label);
    case 429:
      return fmt::format("{}: Rate limited by your WordPress host. Please wait a moment and try again.", label);
    case 500:
    case 502:
    case 503:
      return fmt::format("{}: Your WordPress server returned an error ({}). This is usually a hosting issue.", label,
                         wp_status_text(status));
    default:
      return fmt::format("{} ({}): {}", label, wp_status_text(status), body);
  }
}

std::pair<std::int64_t, std::int64_t> parse_wp_totals(const http::Headers& headers) {
  auto first = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : headers)
      if (lower_ascii(k) == name) return v;
    return std::nullopt;
  };
  return {read_total(first("x-wp-total")), read_total(first("x-wp-totalpages"))};
}

WpClient::WpClient(std::string base_url, std::string username, std::string app_password, WpClientOptions options)
    : username_(std::move(username)),
      app_password_(std::move(app_password)),
      options_(std::move(options)),
      http_(options_.timeout) {
  std::string_view url = trim_blanks(base_url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  base_url_ = std::string(url);
  http_.reuse_connections();
}

http::Request WpClient::request(std::string method, std::string path) const {
  http::Request r;
  r.method = std::move(method);
  r.url = base_url_ + path;
  return r;
}

WpResult<http::Response> WpClient::send_request(http::Request request, std::string_view label) const {
  // Basic authentication carries the password readable by anyone on the way: https only, or loopback.
  if (auto problem = wp::site_address_problem(base_url_)) return tl::unexpected(fmt::format("{}: {}", label, *problem));
  request.basic_auth = std::make_pair(username_, app_password_);
  auto response = http_.send(request);
  if (response) return std::move(*response);
  switch (response.error().kind) {
    case http::Error::Kind::Timeout:
      return tl::unexpected(
          fmt::format("{}: Connection timed out. Check that your site is accessible and responsive.", label));
    case http::Error::Kind::Connect:
      return tl::unexpected(fmt::format(
          "{}: Could not connect to your WordPress site. Check that the URL is correct and the site is online.", label));
    case http::Error::Kind::Other:
      break;
  }
  return tl::unexpected(fmt::format("{}: {}", label, response.error().message));
}

std::string WpClient::without_credentials(std::string_view body) const {
  std::string text(body);
  redact_secrets(text, {base64(username_ + ":" + app_password_), app_password_});
  RE2::GlobalReplace(&text, echoed_authorization(), R"(\1[redacted])");
  return text;
}

std::string WpClient::status_error(const http::Response& response, std::string_view label) const {
  return wordpress_error_message(response.status, label, without_credentials(response.body));
}

WpResult<WpUser> WpClient::test_connection() const {
  constexpr const char* label = "Authentication";
  auto response = send_request(request("GET", "/wp-json/wp/v2/users/me"), label);
  if (!response) return tl::unexpected(response.error());
  if (!response->success()) return tl::unexpected(status_error(*response, label));
  auto user = wp::decode_body(response->body, wp::read_user);
  if (!user)
    return tl::unexpected(fmt::format(
        "{}: {}. The address answered, but not as WordPress's REST API: check that it is your site's home "
        "address (as under Settings > General in WordPress) and that permalinks are enabled.",
        label, user.error()));
  return user;
}

WpResult<WpPage> WpClient::get_listing(Kind kind, std::uint32_t page, std::uint32_t per_page) const {
  const bool posts = kind == Kind::Post;
  const char* label = posts ? "Fetching posts" : "Fetching pages";
  auto path = fmt::format("/wp-json/wp/v2/{}?page={}&per_page={}&status=publish&_fields={}", posts ? "posts" : "pages",
                          page, per_page, posts ? kPostFields : kPageFields);
  auto response = send_request(request("GET", std::move(path)), label);
  if (!response) return tl::unexpected(response.error());
  if (!response->success()) return tl::unexpected(status_error(*response, label));
  WpPage result;
  std::tie(result.total, result.total_pages) = parse_wp_totals(response->headers);
  auto items = wp::decode_body(response->body, wp::read_post_list);
  if (!items) return tl::unexpected(items.error());
  result.items = std::move(*items);
  return result;
}

WpResult<WpPage> WpClient::get_posts(std::uint32_t page, std::uint32_t per_page) const {
  return get_listing(Kind::Post, page, per_page);
}

WpResult<WpPage> WpClient::get_pages(std::uint32_t page, std::uint32_t per_page) const {
  return get_listing(Kind::Page, page, per_page);
}

WpResult<void> WpClient::list(Kind kind, const WpPageCallback& on_page, const WpItemsSink& on_items) const {
  std::uint32_t page = 1;
  while (true) {
    auto result = get_listing(kind, page, WP_PAGE_SIZE);
    if (!result) return tl::unexpected(result.error());
    // The pause runs from the page's arrival: what the caller does with the page is part of it.
    const auto arrived = std::chrono::steady_clock::now();
    if (on_page) on_page(page, result->total_pages);
    if (on_items && !on_items(result->items)) return {};
    if (page > WP_MAX_PAGES - 1 || result->total_pages <= static_cast<std::int64_t>(page)) return {};
    ++page;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived);
    if (spent >= WP_PAGE_PAUSE) continue;
    if (options_.sleep) {
      options_.sleep(WP_PAGE_PAUSE - spent);
    } else {
      std::this_thread::sleep_for(WP_PAGE_PAUSE - spent);
    }
  }
}

WpResult<std::vector<WpPost>> WpClient::get_all(Kind kind, const WpPageCallback& on_page) const {
  std::vector<WpPost> all;
  auto listed = list(kind, on_page, [&](std::vector<WpPost>& items) {
    for (auto& item : items) all.push_back(std::move(item));
    return true;
  });
  if (!listed) return tl::unexpected(listed.error());
  return all;
}

WpResult<std::vector<WpPost>> WpClient::get_all_posts(const WpPageCallback& on_page) const {
  return get_all(Kind::Post, on_page);
}

WpResult<std::vector<WpPost>> WpClient::get_all_pages(const WpPageCallback& on_page) const {
  return get_all(Kind::Page, on_page);
}

WpResult<void> WpClient::list_posts(const WpPageCallback& on_page, const WpItemsSink& on_items) const {
  return list(Kind::Post, on_page, on_items);
}

WpResult<void> WpClient::list_pages(const WpPageCallback& on_page, const WpItemsSink& on_items) const {
  return list(Kind::Page, on_page, on_items);
}

WpResult<std::string> WpClient::get_content(Kind kind, std::int64_t id) const {
  const bool posts = kind == Kind::Post;
  const char* noun = posts ? "post" : "page";
  const std::string send_label = fmt::format("Fetching {} content (edit context)", noun);
  const std::string status_label = fmt::format("Fetching {} content", noun);
  auto response = send_request(
      request("GET", fmt::format("/wp-json/wp/v2/{}s/{}?context=edit&_fields=id,content", noun, id)), send_label);
  if (!response) return tl::unexpected(response.error());
  if (response->success()) {
    auto record = wp::decode_body(response->body, wp::read_content_response);
    if (!record) return tl::unexpected(record.error());
    return record->content.raw ? *record->content.raw : record->content.rendered;
  }
  if (response->status != 403) return tl::unexpected(status_error(*response, status_label));

  log::warn(kTarget,
            "context=edit forbidden for {} {}, falling back to rendered content. Block editor structure may not be "
            "preserved.",
            noun, id);
  const std::string fallback_label = fmt::format("Fetching {}", noun);
  auto fallback = send_request(
      request("GET", fmt::format("/wp-json/wp/v2/{}s/{}?_fields={}", noun, id, posts ? kPostFields : kPageFields)),
      fallback_label);
  if (!fallback) return tl::unexpected(fallback.error());
  if (!fallback->success()) return tl::unexpected(status_error(*fallback, fallback_label));
  auto post = wp::decode_body(fallback->body, wp::read_post);
  if (!post) return tl::unexpected(post.error());
  return post->content.rendered;
}

WpResult<std::string> WpClient::get_post_content(std::int64_t id) const { return get_content(Kind::Post, id); }
WpResult<std::string> WpClient::get_page_content(std::int64_t id) const { return get_content(Kind::Page, id); }

WpResult<WpPost> WpClient::update_content(Kind kind, std::int64_t id, const std::string& content) const {
  const bool posts = kind == Kind::Post;
  const char* label = posts ? "Updating post" : "Updating page";
  auto r = request("POST", fmt::format("/wp-json/wp/v2/{}/{}", posts ? "posts" : "pages", id));
  r.headers.emplace_back("Content-Type", "application/json");
  // Content that is not valid UTF-8 goes out with U+FFFD in place of the bad bytes instead of failing.
  r.body = nlohmann::json{{"content", content}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = send_request(std::move(r), label);
  if (!response) return tl::unexpected(response.error());
  if (!response->success()) return tl::unexpected(status_error(*response, label));
  return wp::decode_body(response->body, wp::read_post);
}

WpResult<WpPost> WpClient::update_post_content(std::int64_t id, const std::string& content) const {
  return update_content(Kind::Post, id, content);
}

WpResult<WpPost> WpClient::update_page_content(std::int64_t id, const std::string& content) const {
  return update_content(Kind::Page, id, content);
}

}  // namespace orvane
