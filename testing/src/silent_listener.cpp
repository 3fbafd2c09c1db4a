/*
 * Opens a loopback TCP listener on a kernel-chosen port that never reads or writes. Clients'
 * connections complete in the kernel backlog, and connected() reports whether one has arrived by
 * accepting one and closing it at once.
 */
#include "r42/testing/silent_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace r42::testing {

// The socket is non-blocking, so accept in connected() fails at once when no connection is queued.
SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string SilentListener::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Each call takes at most one queued connection, so seeing two clients needs two calls.
bool SilentListener::connected() const {
  int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return false;
  ::close(conn);
  return true;
}

}  // namespace r42::testing
