#pragma once
// One thin blocking HTTP client over libcurl. Built per command or job, dropped with it; the
// requests of one client (and of its copies) share its idle connections, so a listing of many
// pages reuses its connection, and a connection carries one request at a time whichever thread
// sends it. TLS through OpenSSL, always verified; the system proxy comes from
// the environment (http_proxy, https_proxy, all_proxy, no_proxy), except for a request to this
// machine (`is_loopback_host`), which always goes straight there: a proxy cannot reach it, and would
// read a plain-http request, passwords and posts included, as it stands. Only http and https are
// spoken, also after a redirect.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "base/http_status.hpp"

namespace orvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Reply bodies beyond their limit fail the request instead of growing without bound.
inline constexpr std::size_t kDefaultBodyLimit = 64 * 1024 * 1024;  // a large WordPress page

struct Request {
  std::string method = "GET";
  std::string url;  // must hold no NUL
  // Sent as given. A name or value holding CR, LF or NUL is refused (the request is not sent),
  // so no value can end the header block or add a header of its own.
  Headers headers;
  std::string body;
  // Sent as HTTP Basic authentication; neither part may hold a NUL.
  std::optional<std::pair<std::string, std::string>> basic_auth;
  // curl strips only Authorization on a redirect to another host; callers with keys in other
  // headers turn redirects off so those keys never leave the vendor's host.
  bool follow_redirects = true;
  // A request sent to an https address only (a log upload, release notes) keeps to https when redirected.
  bool redirects_https_only = false;
  // Only https is spoken at all, also after a redirect.
  bool https_only = false;
  // How long connecting may take; curl's default when empty.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A transfer that moves less than one byte a second for this long fails as timed out.
  std::optional<std::chrono::seconds> stall_timeout;
  // Off: no encoding is offered, so the body arrives byte for byte as the file the server holds
  // (a signed release), and sizes and progress count those bytes.
  bool decode_content = true;
  // Called as bytes arrive: (received, total or 0 when unknown), counted as they travel (before
  // any content decoding). Returning false aborts.
  std::function<bool(std::uint64_t, std::uint64_t)> on_progress;
  // The most body bytes taken from a 2xx reply, and from a reply of any other status (callers that
  // read only an error text from those set a small one), counted after content decoding. Beyond it
  // the request fails (`Error::over_limit`) with "response body exceeds the limit of {} bytes".
  // (libcurl itself bounds the reply's header lines.)
  std::size_t max_body_bytes = kDefaultBodyLimit;
  std::size_t max_error_body_bytes = kDefaultBodyLimit;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in arrival order
  std::string body;  // empty for a download written to its file
  // Where a redirect that was not followed points (its Location resolved against the request's address).
  std::optional<std::string> redirect_url;
  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status < 300; }
};

struct Error {
  enum class Kind { Timeout, Connect, Other };
  Kind kind = Kind::Other;
  // Never contains request headers or credentials.
  std::string message;
  // The reply's body went over its limit.
  bool over_limit = false;
};

// One piece of a streamed reply's body.
struct BodyPiece {
  long status = 0;  // of the reply the piece belongs to
  std::string_view bytes;
  std::optional<std::uint64_t> announced;  // the Content-Length the server sent, if any
};
// Takes one piece; false stops the transfer (the sink keeps its own reason).
using BodySink = std::function<bool(const BodyPiece&)>;

class Client {
 public:
  // No time-out when `timeout` is empty.
  explicit Client(std::optional<std::chrono::milliseconds> timeout);

  // Sends the request and reads the whole reply into memory, whatever its status.
  tl::expected<Response, Error> send(const Request& request) const;

  // Sends the request and writes a 2xx reply's body into `file` as it arrives (created or
  // truncated, mode 0600; `request.on_progress` reports it). A reply of another status keeps its
  // body in memory (under `max_error_body_bytes`) and leaves no file. On any failure, including a
  // failed write ("writing {file}: {reason}"), nothing is left at `file`.
  tl::expected<Response, Error> download(const Request& request, const std::filesystem::path& file) const;

  // Sends the request and hands the reply's body, of any status, to `sink` as it arrives, within the
  // body limits (`Response::body` stays empty). A sink that stops the transfer fails it with
  // "error reading response: the reader stopped the transfer".
  tl::expected<Response, Error> stream(const Request& request, const BodySink& sink) const;

 private:
  struct Pool;
  std::optional<std::chrono::milliseconds> timeout_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace orvane::http
