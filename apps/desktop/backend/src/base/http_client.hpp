#pragma once
// One thin blocking HTTP client over libcurl. Built per command, dropped with it.
// TLS through OpenSSL; the system proxy comes from the environment (http_proxy, https_proxy, no_proxy).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace orvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Sent as HTTP Basic authentication.
  std::optional<std::pair<std::string, std::string>> basic_auth;
  // curl strips only Authorization on a redirect to another host; callers with keys in other
  // headers turn redirects off so those keys never leave the vendor's host.
  bool follow_redirects = true;
  // Called as bytes arrive: (received, total or 0 when unknown). Returning false aborts.
  std::function<bool(std::uint64_t, std::uint64_t)> on_progress;
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in arrival order
  std::string body;
  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return status >= 200 && status < 300; }
};

struct Error {
  enum class Kind { Timeout, Connect, Other };
  Kind kind = Kind::Other;
  // Never contains request headers or credentials.
  std::string message;
};

class Client {
 public:
  // No time-out when `timeout` is empty.
  explicit Client(std::optional<std::chrono::milliseconds> timeout);
  tl::expected<Response, Error> send(const Request& request) const;

  // From now on a finished request leaves its connection open for the next request of this client
  // (and of its copies) to the same host, with the DNS answers and TLS sessions kept beside it.
  // Safe with requests of the same client on several threads.
  void reuse_connections();

 private:
  struct ConnectionPool;
  std::optional<std::chrono::milliseconds> timeout_;
  std::shared_ptr<ConnectionPool> pool_;
};

// The standard reason phrase of a status code ("Not Found"); empty when unknown.
std::string_view reason_phrase(long status);
// "404 Not Found", or just the number when the phrase is unknown.
std::string status_text(long status);

}  // namespace orvane::http
