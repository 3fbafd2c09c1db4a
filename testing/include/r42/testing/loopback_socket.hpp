// A listening TCP socket on 127.0.0.1 with a port the system picks (or one given), for the
// fakes and relays of tests. Header-only, so that the tests of a library without the fakes
// (base) can use it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace r42::testing {

// The address 127.0.0.1:`port`.
inline sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// The listening socket's descriptor; its port goes to `port`. Throws std::runtime_error when the
// socket cannot be set up. With `reuse`, the socket listens on `port` as given, also while
// connections of an earlier listener there linger (the same server back on its port): every
// listener allows that, as the kernel lets a port be taken again only when the sockets still on
// it allowed it too (a connection that this end closed waits for its peer to close it as well).
inline int listen_on_loopback(int& port, int backlog = 64, bool reuse = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback_address(reuse ? port : 0);
  socklen_t len = sizeof addr;
  const int on = 1;
  if (fd >= 0) (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace r42::testing
