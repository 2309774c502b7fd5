#pragma once
// The one rule for what may be written into a live site as a link: where it points (an http or https
// address of the site, written so that it cannot leave its attribute) and what it wraps (plain text).
// The analysis proposes no target that fails it, and the preview and both apply roads refuse a link
// that fails it before anything is sent.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/app_error.hpp"

namespace orvane::analyzer {

// The hosts a link of one site may point to: the host of the address the user gave for the site, and
// the host WordPress writes its permalinks with (its home URL, which may be another spelling), taken as
// the host of more than half of the site's crawled permalinks. A permalink that merely carries some
// other host makes that host no address of the site. Hosts compare by kLinkTargetHost: in lower
// case, a leading "www." aside, with the port when one other than the scheme's default is written.
class SiteHosts {
 public:
  SiteHosts(std::string_view site_base_url, const std::vector<std::string_view>& permalinks);

  // Whether the absolute http(s) `url` names one of the hosts; false for anything that does not parse.
  bool holds(std::string_view url) const;

 private:
  std::unordered_set<std::string> hosts_;
};

// Success when `url` may be written as a link's target: an http or https address written
// "scheme://host" (no "%" in the host) without user information, with no white space, quotes, angle
// brackets, backslash or control characters, on one of `hosts`. Errors: "Target URL cannot be empty",
// "Target URL must be an http or https address",
// "Target URL must not contain white space, quotes, angle brackets, backslashes or control characters",
// "Target URL must not carry a user name or password", "Target URL {} is not an address of this site".
TextResult<void> check_link_target(std::string_view url, const SiteHosts& hosts);

// Success when `keyword` is plain text that can be an anchor: not blank, no control, format, line or
// paragraph separator character (Unicode Cc, Cf, Zl, Zp: NUL and the soft hyphen included; the zero-width
// non-joiner and joiner, parts of words in Persian, Indic scripts and emoji, are let through), no markup
// ("<", ">", "[", "]", a character reference such as "&amp;" or "&#38"; an "&" that starts none, as in
// "AT&T", is text). Errors: "Keyword cannot be empty", "Keyword must not contain control or
// invisible characters", "Keyword must be plain text without markup".
TextResult<void> check_anchor_keyword(std::string_view keyword);

}  // namespace orvane::analyzer
