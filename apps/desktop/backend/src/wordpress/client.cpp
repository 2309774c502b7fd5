#include "wordpress/client.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <future>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "base/bounded_excerpt.hpp"
#include "base/http_status.hpp"
#include "base/url_parts.hpp"
#include "logging/logger.hpp"
#include "wordpress/credential_redaction.hpp"
#include "wordpress/permalink_index.hpp"

namespace orvane {

namespace {

constexpr const char* kPostFields =
    "id,date,date_gmt,modified,modified_gmt,slug,status,type,link,title,content,excerpt,author,categories,tags";
constexpr const char* kPageFields =
    "id,date,date_gmt,modified,modified_gmt,slug,status,type,link,title,content,excerpt,author";

constexpr const char* kTarget = "orvane_lib::wordpress::client";

// One warning per record whose texts were read lossily, naming it and the fields.
void warn_mended(std::string_view noun, const std::vector<wp::MendedRecord>& mended) {
  for (const auto& record : mended)
    log::warn(kTarget, "{} {}: {} held ill-formed text (bytes that are not UTF-8 or a lone surrogate escape), read with U+FFFD in its place", noun, record.id,
              fmt::join(record.fields, ", "));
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

// The address as it may be used: scheme, host, port and path, without a trailing "/".
std::string usable_address(std::string_view url) {
  auto parts = parse_url(url, {.allow_space = true, .keep_host_case = true, .written_form = true});
  if (!parts) return std::string(url);
  parts->has_user_info = false;
  parts->query.reset();
  parts->fragment.reset();
  while (!parts->path.empty() && parts->path.back() == '/') parts->path.pop_back();
  return url_text(*parts);
}

constexpr int kMaxRedirects = 10;

// What answered in WordPress's place, as words: "empty", "an HTML page", ...
std::string describe_answer(const http::Response& response) {
  const std::string_view body = trim_ascii(response.body);
  if (body.empty()) return "empty";
  const auto type = response.header("content-type");
  if ((type && type->find("html") != std::string::npos) || body.front() == '<') return "an HTML page";
  if (wp::parse_strict_json(body)) return "JSON that is not an item's";
  return "not JSON";
}

// Whether `to` is on the site's own address: the same scheme, host and port.
bool same_origin(std::string_view base, std::string_view to) {
  auto from_parts = parse_url(base, {.allow_space = true, .written_form = true});
  auto to_parts = parse_url(to, {.allow_space = true, .written_form = true});
  if (!from_parts || !to_parts || from_parts->scheme != to_parts->scheme) return false;
  auto from_key = host_key(*from_parts, kSiteHost);
  auto to_key = host_key(*to_parts, kSiteHost);
  return from_key && to_key && *from_key == *to_key;
}

// A read that decides a write must reach WordPress itself: no cache may answer it, also one that keeps
// answers marked no-cache, since no earlier request used its address.
void ask_fresh(http::Request& request) {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  request.url += fmt::format("{}fresh={:x}-{:x}", request.url.find('?') == std::string::npos ? '?' : '&', nanos,
                             counter.fetch_add(1));
  request.headers.emplace_back("Cache-Control", "no-cache");
  request.headers.emplace_back("Pragma", "no-cache");
}

// The `code` of a WordPress error reply; empty when its body names none.
std::string error_code(const http::Response& response) {
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (!body.is_object()) return {};
  auto code = body.find("code");
  return code != body.end() && code->is_string() ? code->get<std::string>() : std::string();
}

// "{message} ({code})" of a WordPress error reply (a JSON object with both as texts); none otherwise.
std::optional<std::string> wordpress_error_words(std::string_view body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto code = value.find("code");
  auto message = value.find("message");
  if (code == value.end() || message == value.end() || !code->is_string() || !message->is_string()) return std::nullopt;
  return fmt::format("{} ({})", message->get<std::string>(), code->get<std::string>());
}

// The `message` of a WordPress error reply; empty when its body has none.
std::string error_message(const http::Response& response) {
  auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (!body.is_object()) return {};
  auto message = body.find("message");
  return message != body.end() && message->is_string() ? message->get<std::string>() : std::string();
}

// A 401 is the password's fault only when WordPress says so: its own codes for a password or user it did not
// take, or its refusals to a visitor (WordPress answers a visitor 401 and a user it knows 403), which the
// credentials sent were taken as. A reply that names no code says no other cause either. Any other code (a
// security plugin's `rest_cannot_access`, ...) is that plugin's refusal of a password that works.
bool blames_password(const http::Response& response) {
  const std::string code = error_code(response);
  for (const char* password_code :
       {"", "incorrect_password", "invalid_username", "rest_not_logged_in", "rest_forbidden_context", "rest_forbidden",
        "rest_cannot_view", "rest_cannot_read", "rest_cannot_edit", "rest_cannot_create", "rest_cannot_delete"})
    if (code == password_code) return true;
  return false;
}

// WordPress's refusal of the edit read for want of the right to edit the item. A 403 that is no JSON (a
// firewall's page) or names another code (a plugin's) is a block, told as such.
bool refuses_editing(const http::Response& response) {
  if (response.status != 403) return false;
  if (!nlohmann::json::parse(response.body, nullptr, false).is_object()) return false;
  const std::string code = error_code(response);
  return code.empty() || code == "rest_forbidden_context" || code == "rest_cannot_edit" || code == "rest_forbidden";
}

// WordPress refused the edit context itself to a user it knows (403 `rest_forbidden_context`). To a
// visitor it answers the same code with 401: the password was not taken, which is no permission matter.
bool refuses_edit_context(const http::Response& response) {
  return response.status == 403 && error_code(response) == "rest_forbidden_context";
}

// WordPress's answer to a page past the last one (a listing that shrank, or totals that said more).
bool is_no_such_page(const http::Response& response) {
  return response.status == 400 && error_code(response) == "rest_post_invalid_page_number";
}

}  // namespace

namespace wp {

std::optional<std::string> site_address_problem(std::string_view url) {
  if (!is_secure_site_address(url)) return std::string(kInsecureAddress);
  auto address = parse_web_address(trim_ascii(url));
  if (!address)
    return std::string(
        "The site address is not a valid web address. Enter it as your site's home address, for example "
        "https://example.com.");
  if (address->has_user_info)
    return fmt::format(
        "The site address must not contain a user name or password. Enter them in their own fields and use {} as "
        "the site address.",
        usable_address(trim_ascii(url)));
  if (address->has_query || address->has_fragment)
    return fmt::format(
        "The site address must not contain a query (\"?...\") or a fragment (\"#...\"). Use {} as the site "
        "address.",
        usable_address(trim_ascii(url)));
  return std::nullopt;
}

bool is_secure_site_address(std::string_view url) {
  const auto s = trim_ascii(url);
  // Plain http only to this machine, with the host written plainly: libcurl also reads "http:/host"
  // and decodes escapes in the host.
  auto parts = parse_url(s, {.allow_space = true, .written_form = true});
  // An https address that does not parse or is not written "https://host" is reported as invalid
  // rather than as insecure.
  if (!parts) return starts_with_ignoring_ascii_case(s, "https:") || s.starts_with("//");
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  return is_loopback_host(parts->host);
}

}  // namespace wp

std::string wordpress_error_message(long status, std::string_view label, std::string_view body, std::size_t body_size) {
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
                         http::status_text(status));
    default:
      return fmt::format("{} ({}): {}", label, http::status_text(status), bounded_excerpt(body, std::max(body_size, body.size()), kExcerptLimit));
  }
}

std::string edit_forbidden_message(std::string_view label, std::string_view noun) {
  return fmt::format(
      "{}: Permission denied. The WordPress user of this Application Password may not edit this {} (it lacks the "
      "edit_{} permission). Use an Application Password of a user whose role may edit it, such as an Editor or "
      "Administrator.",
      label, noun, noun);
}

std::pair<std::int64_t, std::int64_t> parse_wp_totals(const http::Headers& headers) {
  auto first = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : headers)
      if (ascii_lower(k) == name) return v;
    return std::nullopt;
  };
  return {read_total(first("x-wp-total")), read_total(first("x-wp-totalpages"))};
}

WpClient::WpClient(std::string base_url, std::string username, std::string app_password, WpClientOptions options)
    : username_(std::move(username)),
      app_password_(std::move(app_password)),
      options_(std::move(options)),
      http_(options_.timeout) {
  std::string_view url = trim_ascii(base_url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  base_url_ = std::string(url);
}

http::Request WpClient::request(std::string method, std::string path) const {
  http::Request r;
  r.method = std::move(method);
  r.url = base_url_ + path;
  return r;
}

WpResult<http::Response> WpClient::send_request(http::Request request, std::string_view label) const {
  return send(std::move(request), label, "");
}

WpResult<http::Response> WpClient::send(http::Request request, std::string_view label, std::string_view advice) const {
  // Basic authentication carries the password readable by anyone on the way: https only, or loopback.
  if (auto problem = wp::site_address_problem(base_url_)) return tl::unexpected(fmt::format("{}: {}", label, *problem));
  request.basic_auth = std::make_pair(username_, app_password_);
  // Redirects are followed here, not by libcurl: only on the site's own address, and never turning a write
  // into another request. Another host would get the post's content and answer in WordPress's place.
  request.follow_redirects = false;
  for (int hops = 0;; ++hops) {
    auto response = http_.send(request);
    if (!response) {
      switch (response.error().kind) {
        case http::Error::Kind::Timeout:
          return tl::unexpected(fmt::format("{}: {} Check that your site is accessible and responsive.", label,
                                            wp::kTimedOut));
        case http::Error::Kind::Connect:
          return tl::unexpected(fmt::format(
              "{}: Could not connect to your WordPress site. Check that the URL is correct and the site is online.",
              label));
        case http::Error::Kind::Other:
          break;
      }
      return tl::unexpected(fmt::format("{}: {}{}", label, response.error().message, advice));
    }
    if (response->status < 300 || response->status > 399 || !response->redirect_url) return std::move(*response);
    const std::string& to = *response->redirect_url;
    if (!same_origin(base_url_, to))
      return tl::unexpected(fmt::format("{}: The site answered with a redirect to {}, which is not the site's own "
                                        "address; nothing was sent there.",
                                        label, bounded_excerpt(to, kExcerptLimit)));
    const bool keeps_method = response->status == 307 || response->status == 308;
    if (!keeps_method && request.method != "GET" && request.method != "HEAD")
      return tl::unexpected(fmt::format("{}: The site answered with a redirect ({}) to {}, which would send this "
                                        "request again as another one; it was not followed.",
                                        label, response->status, bounded_excerpt(to, kExcerptLimit)));
    if (hops == kMaxRedirects)
      return tl::unexpected(fmt::format("{}: The site answered with more than {} redirects.", label, kMaxRedirects));
    request.url = to;
  }
}

std::string WpClient::status_error(const http::Response& response, std::string_view label) const {
  // Only the start of a long body can reach the text, and redacting a 20 MB page whole takes seconds.
  // The head is far longer than an excerpt, so a secret across its end lies beyond what is shown.
  constexpr std::size_t kRedactedHead = 32 * kExcerptLimit;
  const std::string_view body = response.body;
  if (response.status == 401 && !blames_password(response))
    return fmt::format("{}: WordPress refused the request ({} {}): {}", label, response.status, error_code(response),
                       bounded_excerpt(wp::without_credentials(error_message(response), username_, app_password_),
                                       kExcerptLimit));
  std::string text = wordpress_error_message(
      response.status, label, wp::without_credentials(body.substr(0, kRedactedHead), username_, app_password_),
      body.size());
  // The server-error texts say nothing of the body: where WordPress itself answered, its own words are what
  // tell a failed save from a host that never reached it.
  if (response.status == 500 || response.status == 502 || response.status == 503) {
    if (auto said = wordpress_error_words(body.substr(0, kRedactedHead)))
      text += fmt::format(" WordPress said: {}", bounded_excerpt(wp::without_credentials(*said, username_, app_password_)));
  }
  return text;
}

WpResult<WpUser> WpClient::test_connection() const {
  constexpr const char* label = "Authentication";
  auto response = send(request("GET", "/wp-json/wp/v2/users/me"), label,
                       ". Check that the site address is correct and the site is online, then try again.");
  if (!response) return tl::unexpected(response.error());
  if (!response->success()) return tl::unexpected(status_error(*response, label));
  std::vector<wp::MendedRecord> mended;
  auto user = wp::decode_user(response->body, mended);
  if (!user)
    return tl::unexpected(fmt::format(
        "{}: {}. The address answered, but not as WordPress's REST API: check that it is your site's home "
        "address (as under Settings > General in WordPress) and that permalinks are enabled.",
        label, wp::kDecodeError));
  warn_mended("WordPress user", mended);
  return user;
}

WpResult<std::pair<WpClient::Answer, http::Response>> WpClient::fetch_listing(Kind kind, std::uint32_t page,
                                                                             const std::string& query,
                                                                             WpContext context) const {
  const bool posts = kind == Kind::Post;
  const char* label = posts ? "Fetching posts" : "Fetching pages";
  const bool edit = context == WpContext::Edit;
  auto path = fmt::format("/wp-json/wp/v2/{}?{}{}", posts ? "posts" : "pages", query, edit ? "&context=edit" : "");
  auto response = send_request(request("GET", std::move(path)), label);
  if (!response) return tl::unexpected(response.error());
  if (edit && refuses_edit_context(*response)) return std::pair{Answer::EditRefused, std::move(*response)};
  if (page > 1 && is_no_such_page(*response)) return std::pair{Answer::NoSuchPage, std::move(*response)};
  if (!response->success()) return tl::unexpected(status_error(*response, label));
  return std::pair{Answer::Page, std::move(*response)};
}

WpResult<WpClient::Listing> WpClient::get_listing(Kind kind, std::uint32_t page, std::uint32_t per_page,
                                                  WpContext context) const {
  const bool posts = kind == Kind::Post;
  auto fetched = fetch_listing(kind, page,
                               fmt::format("page={}&per_page={}&status=publish&_fields={}", page, per_page,
                                           posts ? kPostFields : kPageFields),
                               context);
  if (!fetched) return tl::unexpected(fetched.error());
  if (fetched->first != Answer::Page) return Listing{fetched->first, {}, {}};
  Listing result;
  result.page.total_pages = parse_wp_totals(fetched->second.headers).second;
  auto items = wp::decode_post_list(fetched->second.body, result.mended);
  if (!items) return tl::unexpected(std::string(wp::kDecodeError));
  result.page.items = std::move(*items);
  return result;
}

WpResult<std::vector<std::int64_t>> WpClient::get_view_ids(Kind kind, std::uint32_t page) const {
  auto fetched =
      fetch_listing(kind, page, fmt::format("page={}&per_page={}&status=publish&_fields=id", page, WP_PAGE_SIZE),
                    WpContext::View);
  if (!fetched) return tl::unexpected(fetched.error());
  if (fetched->first != Answer::Page) return std::vector<std::int64_t>();
  auto ids = wp::decode_id_list(fetched->second.body);
  if (!ids) return tl::unexpected(std::string(wp::kDecodeError));
  return std::move(*ids);
}

WpResult<WpClient::Listing> WpClient::get_view_items(Kind kind, const std::vector<std::int64_t>& ids) const {
  const bool posts = kind == Kind::Post;
  auto fetched = fetch_listing(kind, 1,
                               fmt::format("include={}&per_page={}&status=publish&_fields={}", fmt::join(ids, ","),
                                           WP_PAGE_SIZE, posts ? kPostFields : kPageFields),
                               WpContext::View);
  if (!fetched) return tl::unexpected(fetched.error());
  Listing result;
  auto items = wp::decode_post_list(fetched->second.body, result.mended);
  if (!items) return tl::unexpected(std::string(wp::kDecodeError));
  result.page.items = std::move(*items);
  return result;
}

std::chrono::steady_clock::time_point WpClient::now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

WpResult<WpClient::ReadPage> WpClient::read_page(Kind kind, std::uint32_t page, WpContext context,
                                                 const std::unordered_set<std::int64_t>& editable) const {
  while (true) {
    auto listing = get_listing(kind, page, WP_PAGE_SIZE, context);
    if (!listing) return tl::unexpected(listing.error());
    if (listing->answer == Answer::EditRefused) {
      // A password whose user may read but not edit: the same page again, as a reader sees it.
      context = WpContext::View;
      continue;
    }
    ReadPage read;
    read.context = context;
    if (listing->answer == Answer::NoSuchPage) {
      read.exists = false;
      return read;
    }
    warn_mended(kind == Kind::Post ? "Post" : "Page", listing->mended);
    read.page = std::move(listing->page);
    // How many items WordPress has on this page: only a page short of them is the last one.
    read.held = read.page.items.size();
    if (context == WpContext::Edit) {
      for (const auto& item : read.page.items) read.editable.push_back(item.id);
      // A short edit page is either the last one or left out what the user may not edit; only the view
      // context tells which (the totals can be dropped or changed on the way).
      if (read.held < WP_PAGE_SIZE) {
        auto viewed = add_view_only_items(kind, page, read.page, editable);
        if (!viewed) return tl::unexpected(viewed.error());
        read.held = *viewed;
      }
    }
    read.arrived = now();
    return read;
  }
}

WpResult<WpContext> WpClient::list(Kind kind, const WpPageCallback& on_page, const WpItemsSink& on_items,
                                   WpContext context) const {
  // What the edit context handed over: a view read after the listing shifted must not hand it over again
  // as a reader sees it, which would take its editable content away.
  std::unordered_set<std::int64_t> editable;
  std::uint32_t page = 1;
  auto read = read_page(kind, page, context, editable);
  while (true) {
    if (!read) return tl::unexpected(read.error());
    context = read->context;
    if (!read->exists) return context;
    ReadPage got = std::move(*read);
    editable.insert(got.editable.begin(), got.editable.end());
    if (on_page) on_page(page, got.page.total_pages);
    const bool more = got.held >= WP_PAGE_SIZE || got.page.total_pages > static_cast<std::int64_t>(page);
    if (page > WP_MAX_PAGES - 1 || !more) {
      if (on_items) on_items(got.page.items);
      return context;
    }
    // The next page is asked while the caller takes this one, the pause running from this page's arrival:
    // a caller slower than the pause no longer holds the next request back. One request at a time still.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now() - got.arrived);
    const auto pause = spent >= WP_PAGE_PAUSE ? std::chrono::milliseconds(0) : WP_PAGE_PAUSE - spent;
    std::atomic<bool> stopped{false};
    auto next = std::async(std::launch::async, [&, next_page = page + 1]() -> WpResult<ReadPage> {
      if (pause.count() > 0) {
        if (options_.sleep) {
          options_.sleep(pause);
        } else {
          std::this_thread::sleep_for(pause);
        }
      }
      // A caller that stopped during the pause: the page is not asked.
      if (stopped) {
        ReadPage none;
        none.exists = false;
        return none;
      }
      return read_page(kind, next_page, context, editable);
    });
    if (on_items && !on_items(got.page.items)) {
      stopped = true;
      // Whatever the page asked meanwhile answered is dropped: the caller ended the listing.
      next.wait();
      return context;
    }
    read = next.get();
    ++page;
  }
}

WpResult<std::size_t> WpClient::add_view_only_items(Kind kind, std::uint32_t page, WpPage& edit_page,
                                                    const std::unordered_set<std::int64_t>& editable) const {
  // The ids alone tell which items the edit page left out: only those are read whole. No such page any more
  // gives none: the listing shrank since the edit page was read.
  auto shown = get_view_ids(kind, page);
  if (!shown) return tl::unexpected(shown.error());
  std::unordered_map<std::int64_t, std::size_t> in_edit_page;
  in_edit_page.reserve(edit_page.items.size());
  for (std::size_t i = 0; i < edit_page.items.size(); ++i) in_edit_page.emplace(edit_page.items[i].id, i);
  std::vector<std::int64_t> missing;
  for (std::int64_t id : *shown)
    if (!in_edit_page.contains(id) && !editable.contains(id)) missing.push_back(id);
  std::unordered_map<std::int64_t, WpPost> read;
  if (!missing.empty()) {
    auto viewed = get_view_items(kind, missing);
    if (!viewed) return tl::unexpected(viewed.error());
    const std::unordered_set<std::int64_t> asked(missing.begin(), missing.end());
    // Only what was asked for: an item of the edit context is never handed over again as a reader sees it.
    for (auto& item : viewed->page.items)
      if (asked.contains(item.id)) read.emplace(item.id, std::move(item));
    std::vector<wp::MendedRecord> mended;
    for (auto& record : viewed->mended)
      if (asked.contains(record.id)) mended.push_back(std::move(record));
    warn_mended(kind == Kind::Post ? "Post" : "Page", mended);
  }
  std::vector<bool> placed(edit_page.items.size(), false);
  std::vector<WpPost> merged;
  merged.reserve(shown->size() + edit_page.items.size());
  for (std::int64_t id : *shown) {
    if (auto found = in_edit_page.find(id); found != in_edit_page.end()) {
      if (placed[found->second]) continue;
      merged.push_back(std::move(edit_page.items[found->second]));
      placed[found->second] = true;
    } else if (auto item = read.find(id); item != read.end()) {
      // Unpublished between the two reads: it is not handed over.
      merged.push_back(std::move(item->second));
      read.erase(item);
    }
  }
  // An item published between the two requests stands only in the edit page: it goes last.
  for (std::size_t i = 0; i < edit_page.items.size(); ++i)
    if (!placed[i]) merged.push_back(std::move(edit_page.items[i]));
  edit_page.items = std::move(merged);
  return shown->size();
}

WpResult<WpContext> WpClient::list_posts(const WpPageCallback& on_page, const WpItemsSink& on_items,
                                         WpContext context) const {
  return list(Kind::Post, on_page, on_items, context);
}

WpResult<WpContext> WpClient::list_pages(const WpPageCallback& on_page, const WpItemsSink& on_items,
                                         WpContext context) const {
  return list(Kind::Page, on_page, on_items, context);
}

WpResult<std::optional<WpPost>> WpClient::write_content(Kind kind, std::int64_t id, const std::string& content,
                                                        WpUpdateFault* fault) const {
  WpUpdateFault unused;
  WpUpdateFault& why = fault ? *fault : unused;
  why = WpUpdateFault::Unknown;
  const bool posts = kind == Kind::Post;
  auto r = request("POST", fmt::format("/wp-json/wp/v2/{}/{}", posts ? "posts" : "pages", id));
  r.headers.emplace_back("Content-Type", "application/json");
  // Content that is not valid UTF-8 goes out with U+FFFD in place of the bad bytes instead of failing.
  r.body = nlohmann::json{{"content", content}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = send_request(std::move(r), posts ? "Updating post" : "Updating page");
  if (!response) return tl::unexpected(response.error());
  if (!response->success()) {
    if (response->status >= 400 && response->status < 500 && wordpress_error_words(response->body))
      why = WpUpdateFault::Refused;
    return tl::unexpected(status_error(*response, posts ? "Updating post" : "Updating page"));
  }
  why = WpUpdateFault::NotItsAnswer;
  // Only WordPress's JSON for this item, with the content it saved, is its word on the write; anything else
  // (a page in its place, an empty answer, another item's) is a failed answer that says nothing of the save.
  const char* noun = kind == Kind::Post ? "post" : "page";
  const char* label = kind == Kind::Post ? "Updating post" : "Updating page";
  auto record = wp::decode_body(response->body, wp::read_post);
  std::string answered;
  if (!record) {
    answered = describe_answer(*response);
  } else if (record->id != id) {
    answered = fmt::format("another {}'s JSON (id {})", noun, record->id);
  } else if (!record->content.raw) {
    answered = fmt::format("JSON without the {}'s saved content", noun);
  } else {
    return std::optional<WpPost>(std::move(*record));
  }
  return tl::unexpected(fmt::format("{}: the request was answered {}, but the answer was {}, not WordPress's JSON "
                                    "for this {}.",
                                    label, http::status_text(response->status), answered, noun));
}

WpResult<std::optional<WpPost>> WpClient::write_post_content(std::int64_t id, const std::string& content,
                                                             WpUpdateFault* fault) const {
  return write_content(Kind::Post, id, content, fault);
}

WpResult<std::optional<WpPost>> WpClient::write_page_content(std::int64_t id, const std::string& content,
                                                             WpUpdateFault* fault) const {
  return write_content(Kind::Page, id, content, fault);
}

WpResult<WpEditableContent> WpClient::get_editable_content(Kind kind, std::int64_t id) const {
  const char* noun = kind == Kind::Post ? "post" : "page";
  const std::string send_label = fmt::format("Fetching {} content (edit context)", noun);
  const std::string status_label = fmt::format("Fetching {} content", noun);
  auto read = request("GET", fmt::format("/wp-json/wp/v2/{}s/{}?context=edit&_fields=id,status,content,_links,modified_gmt", noun, id));
  ask_fresh(read);
  auto response = send_request(std::move(read), send_label);
  if (!response) return tl::unexpected(response.error());
  if (refuses_editing(*response)) return tl::unexpected(edit_forbidden_message(status_label, noun));
  if (!response->success()) return tl::unexpected(status_error(*response, status_label));
  // Read lossily as the listing is: the stored editable copy it is held to was read so too.
  std::vector<wp::MendedRecord> mended;
  auto record = wp::decode_content_response(response->body, id, mended);
  if (!record) return tl::unexpected(std::string(wp::kDecodeError));
  if (record->id != id)
    return tl::unexpected(fmt::format("{}: {}, not WordPress's answer for this {}.", status_label,
                                      record->id ? fmt::format("the answer was the content of another {} (id {})", noun, *record->id)
                                                 : std::string("the answer named no item"),
                                      noun));
  warn_mended(kind == Kind::Post ? "Post" : "Page", mended);
  if (!record->content.raw)
    return tl::unexpected(fmt::format("{}: WordPress did not return the editable content of this {}.", status_label, noun));
  // Without the rendered form nothing tells a shortcode from prose in the raw one: taking the raw form
  // for both would let a link land inside a shortcode that renders as a link or as code.
  if (!record->content.rendered)
    return tl::unexpected(fmt::format("{}: WordPress did not return the rendered content of this {}.", status_label, noun));
  if (!record->status)
    return tl::unexpected(fmt::format("{}: WordPress did not return the status of this {}.", status_label, noun));
  return WpEditableContent{std::move(*record->content.raw), std::move(*record->content.rendered),
                           std::move(*record->status), record->content.is_protected, record->unfiltered_html,
                           record->modified_gmt.value_or(std::string())};
}

WpResult<WpEditableContent> WpClient::get_editable_post_content(std::int64_t id) const {
  return get_editable_content(Kind::Post, id);
}

WpResult<WpEditableContent> WpClient::get_editable_page_content(std::int64_t id) const {
  return get_editable_content(Kind::Page, id);
}

WpResult<std::optional<bool>> WpClient::get_saves_unfiltered_html(std::string_view type, std::int64_t id) const {
  const char* noun = type == "page" ? "page" : "post";
  const std::string label = "Reading account capabilities";
  auto response =
      send_request(request("GET", fmt::format("/wp-json/wp/v2/{}s/{}?context=edit&_fields=id,_links", noun, id)), label);
  if (!response) return tl::unexpected(response.error());
  if (!response->success()) return tl::unexpected(status_error(*response, label));
  auto value = wp::parse_strict_json(response->body);
  if (!value || !value->is_object()) return tl::unexpected(fmt::format("{}: {}", label, wp::kDecodeError));
  return wp::unfiltered_html_answer(*value);
}

WpResult<WpItemState> WpClient::get_item_state(std::string_view type, std::int64_t id) const {
  const char* noun = type == "page" ? "page" : "post";
  const std::string label = fmt::format("Reading {} status", noun);
  auto read = request("GET", fmt::format("/wp-json/wp/v2/{}s/{}?_fields=id,status,content.protected", noun, id));
  ask_fresh(read);
  auto response = send_request(std::move(read), label);
  if (!response) return tl::unexpected(response.error());
  WpItemState state;
  // Only WordPress's own word that the item is not there for this account: a 401 for a password it did not
  // take, a 403 from a firewall or a plugin, a 5xx, a page that is not its JSON say nothing of the item.
  if (!response->success()) {
    const std::string code = error_code(*response);
    const bool gone = response->status == 404 && code == "rest_post_invalid_id";
    const bool unreadable = (response->status == 401 || response->status == 403) && code == "rest_forbidden";
    if (!gone && !unreadable) return tl::unexpected(status_error(*response, label));
    state.refused_with = response->status;
    state.code = code;
    return state;
  }
  auto value = wp::parse_strict_json(response->body);
  if (!value || !value->is_object()) return tl::unexpected(fmt::format("{}: {}", label, wp::kDecodeError));
  // Only the item's own JSON tells its state: another item's (a cache or a plugin answering) says nothing of it.
  auto named = value->find("id");
  if (named == value->end() || !named->is_number_integer() || named->get<std::int64_t>() != id)
    return tl::unexpected(fmt::format("{}: the answer was not WordPress's JSON for this {}{}.", label, noun,
                                      named != value->end() && named->is_number_integer()
                                          ? fmt::format(" but another {}'s (id {})", noun, named->get<std::int64_t>())
                                          : std::string()));
  auto status = value->find("status");
  if (status == value->end() || !status->is_string())
    return tl::unexpected(fmt::format("{}: WordPress did not return the status of this {}.", label, noun));
  state.status = status->get<std::string>();
  if (auto content = value->find("content"); content != value->end() && content->is_object()) {
    auto guarded = content->find("protected");
    state.is_protected = guarded != content->end() && guarded->is_boolean() && guarded->get<bool>();
  }
  return state;
}

}  // namespace orvane
