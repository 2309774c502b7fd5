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
};

// Parses an absolute URL of any scheme; a scheme-relative "//host/..." is read as https. Surrounding
// white space is not removed. Error: libcurl's text for the fault ("Bad scheme", "Bad hostname",
// "Port number was not a decimal number between 0 and 65535", ...).
tl::expected<UrlParts, std::string> parse_url(std::string_view url, UrlOptions options = {});
// True when `url` is written "scheme://authority..." with exactly the two slashes and something
// before the next "/", "?" or "#" (libcurl also reads "https:/host" and "https:///host" as host
// "host"); the scheme made of letters, digits, "+", "-" and ".".
bool has_authority_form(std::string_view url);
// The authority of a URL of that form as written, from "//" to the first "/", "?" or "#"; empty for
// other forms. For checks on the raw text (a percent escape in the host) that the parsed parts hide.
std::string_view written_authority(std::string_view url);
// The lower-cased host of an absolute or scheme-relative URL; none when it does not parse.
std::optional<std::string> url_host(std::string_view url);
// "http://127.0.0.1:{port}", "http://localhost:{port}" or "http://[::1]:{port}", written exactly so,
// optionally followed by a path: the only addresses a test build may send keys or fetch releases
// from. The port must end the authority, so "http://127.0.0.1:1@host" (user info before another
// host) does not pass.
bool is_loopback_http_url(std::string_view url);

}  // namespace orvane
