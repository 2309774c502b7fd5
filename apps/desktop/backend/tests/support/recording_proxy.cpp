/*
 * Accepts loopback connections one at a time on a background thread, stores each request head and
 * replies with 502, so nothing is forwarded. The request list is shared between that thread and
 * the test under a mutex. ProxyEnvironment is a separate guard that saves the proxy variables,
 * overwrites them and puts them back on destruction.
 */
#include "support/recording_proxy.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace orvane::testing {

RecordingProxy::RecordingProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("recording proxy: cannot listen on a loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The bind asked for port 0, so the kernel picked a free one; it is known only after
  // getsockname.
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket is listening and all members the thread uses exist.
  thread_ = std::thread([this] { serve(); });
}

RecordingProxy::~RecordingProxy() {
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  // Joined before the close, so the thread cannot call accept on a closed or reused descriptor.
  thread_.join();
  ::close(listener_);
}

std::string RecordingProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RecordingProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingProxy::serve() {
  while (true) {
    const int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    // A client that goes silent for two seconds is given up, since it would otherwise block the
    // loop and the destructor's join.
    timeval wait{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply, so a client that has its 502 finds its request in the list. A
      // head cut short is kept as far as it came.
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    constexpr std::string_view reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxy_url, const std::string& no_proxy) {
  const std::pair<const char*, const std::string*> values[] = {
      {"http_proxy", &proxy_url}, {"HTTP_PROXY", &proxy_url}, {"https_proxy", &proxy_url},
      {"HTTPS_PROXY", &proxy_url}, {"all_proxy", &proxy_url}, {"ALL_PROXY", &proxy_url},
      {"no_proxy", &no_proxy},    {"NO_PROXY", &no_proxy},
  };
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name);
    // An unset variable is remembered as nothing, not as an empty string, so that the destructor
    // unsets it again.
    previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value->c_str(), 1);
  }
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const auto& [name, value] : previous_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

}  // namespace orvane::testing
