#include "wordpress/permalink_index.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/percent_coding.hpp"
#include "base/unicode_text.hpp"
#include "base/url_parts.hpp"

namespace orvane::wp {

namespace {

struct Split {
  std::string scheme;  // lower case, without ":"
  std::string authority;
  std::string path;
  std::string query;  // with its "?", or empty
};

// "//host/..." is read as https, as a browser on an https page would.
std::string absolute_form(std::string_view url) {
  auto s = text::trim_white_space(url);
  return s.starts_with("//") ? "https:" + std::string(s) : std::string(s);
}

std::string_view strip_fragment(std::string_view s) { return s.substr(0, s.find('#')); }

// Splits "scheme://authority/path?query" of an http(s) address; absent for other forms.
std::optional<Split> split_absolute(std::string_view url) {
  auto parts = parse_url(url, {.allow_space = true, .keep_host_case = true, .written_form = true});
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  Split p;
  p.path = std::move(parts->path);
  if (parts->query) p.query = "?" + *parts->query;
  // The authority as the one writer composes it: what it writes before the path.
  parts->path.clear();
  parts->query.reset();
  parts->fragment.reset();
  const std::string origin = url_text(*parts);
  p.scheme = std::move(parts->scheme);
  p.authority = origin.substr(p.scheme.size() + 3);
  return p;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  bool leading = path.starts_with('/');
  bool trailing = false;
  std::size_t i = leading ? 1 : 0;
  while (i <= path.size()) {
    auto next = path.find('/', i);
    auto segment = path.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    const bool last = next == std::string_view::npos;
    if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (segment == ".") {
      trailing = true;
    } else {
      out.push_back(segment);
      trailing = false;
    }
    if (last) break;
    i = next + 1;
  }
  std::string result = leading ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) result += '/';
    result += out[k];
  }
  if (trailing && !result.ends_with('/')) result += '/';
  return result;
}

std::string join(const Split& p) { return p.scheme + "://" + p.authority + p.path + p.query; }

// One spelling per character (RFC 3986 section 6.2.2): escapes of unreserved characters decoded,
// other escapes in upper case, raw non-ASCII bytes and blanks escaped. WordPress writes non-Latin
// slugs escaped in lower case; a link pasted from a browser may carry them escaped in upper case or raw.
std::string normalise_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (auto decoded = percent_escape_at(s, i)) {
      const char byte = static_cast<char>(*decoded);
      out += is_url_unreserved(*decoded) ? std::string(1, byte) : percent_encode(std::string_view(&byte, 1));
      i += 2;
    } else if (c >= 0x80 || c == ' ') {
      out += percent_encode(s.substr(i, 1));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view url) {
  auto parts = parse_url(url, {.allow_space = true, .keep_host_case = true, .written_form = true});
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) return std::nullopt;
  WebAddress a;
  a.scheme = std::move(parts->scheme);
  a.host = std::move(parts->host);
  if (parts->port) a.port = std::to_string(*parts->port);
  a.path = std::move(parts->path);
  a.has_user_info = parts->has_user_info;
  a.has_query = parts->query.has_value();
  a.has_fragment = parts->fragment.has_value();
  return a;
}

std::optional<std::string> site_host_key(std::string_view url) {
  return host_key(absolute_form(url), kSiteHost);
}

namespace {
struct PathAndQuery {
  std::string path;
  std::string query;  // with its "?", or empty
};

// The normalised path and query of an absolute address; absent for other forms.
std::optional<PathAndQuery> path_and_query(std::string_view url) {
  auto p = split_absolute(absolute_form(url));
  if (!p) return std::nullopt;
  std::string path = remove_dot_segments(p->path);
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  if (path == "/") path.clear();
  return PathAndQuery{normalise_escapes(path), normalise_escapes(p->query)};
}

std::optional<std::string> path_key(std::string_view url) {
  auto p = path_and_query(url);
  if (!p) return std::nullopt;
  return p->path + p->query;
}

// The parameters of a normalised query ("?a=1&b=2"), sorted; empty ones dropped.
std::vector<std::string> parameters_of(std::string_view query) {
  std::vector<std::string> out;
  if (query.starts_with('?')) query.remove_prefix(1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view one = query.substr(0, amp);
    if (!one.empty()) out.emplace_back(one);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// WordPress's own query variables: its public ones (`WP::$public_query_vars` of WordPress 6.1) and the REST
// API's `rest_route`. WordPress reads each from a page's query to pick what it shows (another post, a search,
// an archive, a feed, the REST index...), and no other parameter.
constexpr std::string_view kWordPressQueryVariables[] = {
    "m", "p", "posts", "w", "cat", "withcomments", "withoutcomments", "s", "search", "exact", "sentence",
    "calendar", "page", "paged", "more", "tb", "pb", "author", "order", "orderby", "year", "monthnum", "day",
    "hour", "minute", "second", "name", "category_name", "tag", "feed", "author_name", "pagename", "page_id",
    "error", "attachment", "attachment_id", "subpost", "subpost_id", "preview", "robots", "favicon", "taxonomy",
    "term", "cpage", "post_type", "embed", "rest_route",
};

// Whether a parameter is one of WordPress's own query variables: beside a permalink that lacks it, it names
// another page, not the same post with extra parameters. PHP reads "name[]" or "name[key]" as `name`.
bool picks_the_page(std::string_view parameter) {
  const std::string_view name = parameter.substr(0, std::min(parameter.find('='), parameter.find('[')));
  return std::find(std::begin(kWordPressQueryVariables), std::end(kWordPressQueryVariables), name) !=
         std::end(kWordPressQueryVariables);
}

// Whether `given` (sorted) holds every parameter of `own` (sorted) and no other that picks the page.
bool holds_parameters(const std::vector<std::string>& given, const std::vector<std::string>& own) {
  if (!std::includes(given.begin(), given.end(), own.begin(), own.end())) return false;
  for (const auto& parameter : given)
    if (picks_the_page(parameter) && !std::binary_search(own.begin(), own.end(), parameter)) return false;
  return true;
}
}  // namespace

std::optional<std::string> permalink_key(std::string_view url) {
  auto host = site_host_key(url);
  auto path = path_key(url);
  if (!host || !path) return std::nullopt;
  return *host + *path;
}

std::optional<std::string> resolve_reference(std::string_view href, std::string_view page_url) {
  auto ref = text::trim_white_space(href);
  auto base = split_absolute(text::trim_white_space(page_url));
  if (ref.starts_with("//")) return std::string(base ? base->scheme : "https") + ":" + std::string(ref);
  if (has_authority_form(ref) || parse_url(ref)) return split_absolute(ref) ? std::optional<std::string>(ref) : std::nullopt;
  if (!base) return std::nullopt;
  Split target = *base;
  ref = strip_fragment(ref);
  if (ref.empty()) return join(target);
  if (ref.starts_with('?')) {
    target.query = std::string(ref);
    return join(target);
  }
  auto q = ref.find('?');
  auto ref_path = ref.substr(0, q);
  target.query = q == std::string_view::npos ? "" : std::string(ref.substr(q));
  if (ref_path.starts_with('/')) {
    target.path = remove_dot_segments(ref_path);
  } else {
    auto dir = base->path.substr(0, base->path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    target.path = remove_dot_segments(dir + std::string(ref_path));
  }
  return join(target);
}

void PermalinkIndex::add_site_address(std::string_view url) {
  if (auto host = site_host_key(url)) hosts_.insert(std::move(*host));
}

void PermalinkIndex::add(std::string_view permalink, std::int64_t id) {
  auto host = site_host_key(permalink);
  auto path = path_and_query(permalink);
  if (!host || !path) return;
  hosts_.insert(std::move(*host));
  if (ids_.emplace(path->path + path->query, id).second)
    by_path_[path->path].push_back({parameters_of(path->query), id});
}

bool PermalinkIndex::is_site_host(std::string_view href) const {
  auto host = site_host_key(href);
  return host && hosts_.count(*host) > 0;
}

std::optional<std::int64_t> PermalinkIndex::find(std::string_view href, std::string_view page_url) const {
  auto absolute = resolve_reference(href, page_url);
  if (!absolute || !is_site_host(*absolute)) return std::nullopt;
  auto path = path_and_query(*absolute);
  if (!path) return std::nullopt;
  if (auto it = ids_.find(path->path + path->query); it != ids_.end()) return it->second;
  auto at = by_path_.find(path->path);
  if (at == by_path_.end()) return std::nullopt;
  const std::vector<std::string> given = parameters_of(path->query);
  const Entry* best = nullptr;
  for (const Entry& entry : at->second) {
    if (best && entry.parameters.size() <= best->parameters.size()) continue;
    if (holds_parameters(given, entry.parameters)) best = &entry;
  }
  if (!best) return std::nullopt;
  return best->id;
}

bool PermalinkIndex::points_to(std::string_view href, std::string_view page_url, std::string_view permalink) const {
  // Through the post, not the address text: where two permalinks read the same, find gives the first.
  const auto post = find(permalink, permalink);
  return post && find(href, page_url) == post;
}

}  // namespace orvane::wp
