#pragma once
// A proxy on the way, for tests of which requests it sees: a loopback HTTP server that records the
// head of every request reaching it and answers each with 502, and a guard that names it in every
// proxy variable of the environment.
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::testing {

class RecordingProxy {
 public:
  RecordingProxy();
  ~RecordingProxy();
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;
  // The head of each request received (request line and headers), in arrival order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// For its lifetime, http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY name
// `proxy_url`, and no_proxy and NO_PROXY hold `no_proxy` (a list that names no loopback spelling);
// every variable goes back to what it was afterwards.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& proxy_url, const std::string& no_proxy = "intranet.invalid");
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace orvane::testing
