#pragma once
// Which links of a site's content point into the site, and to which of its posts or pages.
//
// A site may be reached under more than one spelling of its host: the address the user typed and the
// host WordPress writes its permalinks with (its home URL). Both count as the site's hosts. Hosts
// compare without scheme, in lower case, without the scheme's default port; "www." is not dropped, so
// it counts only where the typed address or a permalink carries it. Paths compare after
// normalisation: no fragment, no trailing "/", dot segments resolved, and percent-escapes written
// one way (a raw non-ASCII slug matches its escaped permalink). A link names a post when its path is the
// post's and its query holds every parameter of the permalink's own (a plain permalink's "?p=12"): parameters a
// site adds beside them (tracking, say) and a fragment do not change which post it opens; one of WordPress's own
// query variables ("?p=", "?page_id=", "?s=", "?rest_route=", "?year=" ... beside a permalink without it) names
// another page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvane::wp {

// An absolute http(s) address as libcurl's URL parser reads it.
struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // as written; IPv6 in brackets
  std::string port;    // only when written, default or not
  std::string path;    // "/" at least
  bool has_user_info = false;
  bool has_query = false;     // a "?" was written, even with nothing after it
  bool has_fragment = false;  // a "#" was written, even with nothing after it
};

// Absent for anything but an absolute http or https address with a host, written "scheme://host" (letter
// case of the scheme free).
std::optional<WebAddress> parse_web_address(std::string_view url);

// The comparison key of a host (kSiteHost): lower case, ":port" only when it is not the scheme's
// default. Absent when `url` is neither an absolute nor a scheme-relative ("//") http(s) address
// written "scheme://host", or when it carries user information ("someone@host" is no address of the
// site, whatever the host).
std::optional<std::string> site_host_key(std::string_view url);
// The comparison key of a whole address: host key, then the normalised path and query.
std::optional<std::string> permalink_key(std::string_view url);
// `href` resolved against the absolute address `page_url` of the page it was found on; absent when
// `href` cannot be resolved to an http(s) address.
std::optional<std::string> resolve_reference(std::string_view href, std::string_view page_url);

class PermalinkIndex {
 public:
  // The address the user gave for the site: its host counts as the site's.
  void add_site_address(std::string_view url);
  // A crawled permalink: its host counts as the site's, and its address resolves to `id`.
  // Permalinks that cannot be read are left out; an address seen twice keeps its first id.
  void add(std::string_view permalink, std::int64_t id);

  // Whether an absolute or scheme-relative `href` names one of the site's hosts (a host that
  // merely ends with one of them does not). False for hrefs without a host.
  bool is_site_host(std::string_view href) const;
  // The post or page `href` (found on the page at `page_url`) points to, when its host is one of
  // the site's, its path is a permalink's and its query holds that permalink's parameters; of several
  // such permalinks, the one with the most parameters.
  std::optional<std::int64_t> find(std::string_view href, std::string_view page_url) const;
  // Whether `href` (found on the page at `page_url`) points to the post or page that `permalink` is
  // the address of, by the reading of find: every spelling it resolves to that post counts.
  bool points_to(std::string_view href, std::string_view page_url, std::string_view permalink) const;

  std::size_t size() const { return ids_.size(); }
  std::size_t host_count() const { return hosts_.size(); }

 private:
  std::unordered_set<std::string> hosts_;
  struct Entry {
    std::vector<std::string> parameters;  // the permalink's query, split at "&", sorted
    std::int64_t id;
  };
  std::unordered_map<std::string, std::int64_t> ids_;  // by normalised path and query
  std::unordered_map<std::string, std::vector<Entry>> by_path_;  // by normalised path, in the order added
};

}  // namespace orvane::wp
