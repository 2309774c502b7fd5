#pragma once
// Absolute URLs taken apart by libcurl's URL parser (the same parser that sends the requests), so
// every check of an address agrees with where a request would really go: user information before
// an "@" is never part of the host, the port is never part of it, and the host is compared in
// lower case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace orvane {

struct UrlParts {
  std::string scheme;  // lower case, without ":"
  // A user name, a password or a bare "@" came before the host ("http://u:p@host", "http://@host").
  bool has_user_info = false;
  // What came before the "@", as written ("user", "user:password"); empty for a bare "@".
  std::string user_info;
  // Lower case (full Unicode mapping for a non-ASCII name) unless asked to keep it; an IPv6 literal
  // keeps its brackets.
  std::string host;
  std::optional<std::uint16_t> port;  // only when written
  std::string path;                   // "/" at least
  std::optional<std::string> query;     // without "?"; present (maybe empty) when "?" was written
  std::optional<std::string> fragment;  // without "#"; present (maybe empty) when "#" was written
};

struct UrlOptions {
  // Blanks inside the path or query are taken as they are (pasted addresses, WordPress slugs).
  bool allow_space = false;
  // The host as written, for texts that show the address back to the user.
  bool keep_host_case = false;
  // Only the written form "scheme://authority" (so no scheme-relative "//authority") with no "%"
  // where the host and port are written. libcurl also reads "https:/host" and "https:///host"
  // as host "host" and decodes escapes in a host, where a browser or a reader sees something else.
  // User information may carry escapes: the host key rules below keep or refuse it as a whole.
  bool written_form = false;
};

inline constexpr const char* kNotWrittenForm = "Not written as scheme://host";

// The rules that make a host into the key that says whether two addresses name the same site. The key
// is always lower case; it is "[user info@]host[:port]".
struct HostKeyRules {
  enum class Schemes { web, any };
  enum class UserInfo { refuse, keep };  // refuse: an address with user information has no key
  enum class Port { keep, drop_default };  // drop_default: ":80" of http and ":443" of https are left out
  enum class Www { keep, drop };           // drop: a leading "www." is left out
  // one_spelling: an IPv6 literal as inet_ntop writes it ("[::1]" for "[0:0::1]"), and one that maps an
  // IPv4 address ("[::ffff:127.0.0.1]", "[::ffff:7f00:1]") as that address, where libcurl connects.
  // libcurl itself writes every IPv4 form ("127.1", "0x7f.0.0.1") as its dotted quad.
  enum class IpLiteral { as_written, one_spelling };
  Schemes schemes = Schemes::web;  // web: http and https only
  UserInfo user_info = UserInfo::refuse;
  Port port = Port::drop_default;
  Www www = Www::keep;
  IpLiteral ip_literal = IpLiteral::one_spelling;
};

// A link found in crawled HTML: user information and any written port are part of the host compared,
// so "user@host" and "host:443" are other sites than "host".
inline constexpr HostKeyRules kCrawledLinkHost{.user_info = HostKeyRules::UserInfo::keep,
                                               .port = HostKeyRules::Port::keep};
// The site's own spellings (its typed address and its permalinks' host): the scheme's default port is
// no other site; "www." counts only where the site writes it. Two site addresses that reach one
// WordPress ("LocalHost" and "localhost", "[::ffff:127.0.0.1]" and "127.0.0.1") have one key.
inline constexpr HostKeyRules kSiteHost{};
// Where a new link may point: the site with or without "www.".
inline constexpr HostKeyRules kLinkTargetHost{.www = HostKeyRules::Www::drop};
// A web view's origin: any scheme, the port and the host as written.
inline constexpr HostKeyRules kOriginHost{.schemes = HostKeyRules::Schemes::any,
                                          .port = HostKeyRules::Port::keep,
                                          .ip_literal = HostKeyRules::IpLiteral::as_written};

// Parses an absolute URL of any scheme; a scheme-relative "//host/..." is read as https. Surrounding
// white space is not removed. Error: libcurl's text for the fault ("Bad scheme", "Bad hostname",
// "Port number was not a decimal number between 0 and 65535", ...), or kNotWrittenForm.
tl::expected<UrlParts, std::string> parse_url(std::string_view url, UrlOptions options = {});
// The written form of `parts`: scheme "://" [user info "@"] host [":" port] path ["?" query]
// ["#" fragment]. Parsing it again gives the same parts.
std::string url_text(const UrlParts& parts);
// The key of the host of `parts` under `rules`; none when the rules refuse the address or no host is
// left. `parts` should come from a parse in the written form.
std::optional<std::string> host_key(const UrlParts& parts, HostKeyRules rules);
// The same for the text of an absolute or scheme-relative URL, parsed in the written form (blanks in
// the path or query allowed); none when it does not parse so.
std::optional<std::string> host_key(std::string_view url, HostKeyRules rules);
// True when `url` is written "scheme://authority..." with exactly the two slashes and something
// before the next "/", "?" or "#" (libcurl also reads "https:/host" and "https:///host" as host
// "host"); the scheme made of letters, digits, "+", "-" and ".".
bool has_authority_form(std::string_view url);
// The authority of a URL of that form as written, from "//" to the first "/", "?" or "#"; empty for
// other forms. For checks on the raw text (a percent escape in the host) that the parsed parts hide.
std::string_view written_authority(std::string_view url);
// The lower-cased host of an absolute or scheme-relative URL; none when it does not parse.
std::optional<std::string> url_host(std::string_view url);
// Whether `host`, as parse_url gives it (an IPv6 literal in brackets), is this machine where libcurl
// connects: "localhost" and every name below it, with or without the final dot; 127.0.0.0/8 in any
// form libcurl reads as IPv4 ("127.1", "0x7f.0.0.1", "2130706433"); "[::1]" in any spelling; and the
// IPv4-mapped "[::ffff:127.x.y.z]".
bool is_loopback_host(std::string_view host);
// "http://127.0.0.1:{port}", "http://localhost:{port}" or "http://[::1]:{port}", written exactly so,
// optionally followed by a path: the only addresses a test build may send keys or fetch releases
// from. The port must end the authority, so "http://127.0.0.1:1@host" (user info before another
// host) does not pass.
bool is_loopback_http_url(std::string_view url);

}  // namespace orvane
