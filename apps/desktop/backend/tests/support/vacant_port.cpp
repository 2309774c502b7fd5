/*
 * Binds a loopback socket to port 0 so that the kernel picks a free port, then closes it, which
 * leaves the number unreserved.
 */
#include "support/vacant_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::testing {

int vacant_loopback_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) throw std::runtime_error("fake: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  // bind leaves sin_port at 0; getsockname overwrites addr with the port that was picked, in
  // network byte order.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(sock);
    throw std::runtime_error("fake: cannot bind a loopback port");
  }
  ::close(sock);
  return ntohs(addr.sin_port);
}

std::string vacant_loopback_url() { return "http://127.0.0.1:" + std::to_string(vacant_loopback_port()); }

}  // namespace orvane::testing
