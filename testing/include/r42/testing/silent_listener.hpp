// A listening socket on 127.0.0.1 (a port the system picks) that never accepts and never
// answers: a peer that takes connections and then stays silent, or a place where a test can see
// afterwards whether anyone connected at all.
//
// Header-only, so that the tests of a library without the fakes (base) can use it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "r42/testing/loopback_socket.hpp"

namespace r42::testing {

class SilentListener {
 public:
  // The kernel completes the handshakes of `backlog` connections (about) that wait to be taken;
  // further attempts are dropped. Throws std::runtime_error when the socket cannot be set up.
  explicit SilentListener(int backlog = 8) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // A connection is waiting (the kernel completes the handshake without an accept); takes it
  // off the queue and closes it.
  bool connected() const {
    int conn = take();
    if (conn < 0) return false;
    ::close(conn);
    return true;
  }

  // Takes a waiting connection off the queue, non-blocking, for the caller to read and close;
  // -1 when none is waiting.
  int take() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 whose accept queue is full: one connection waits in it and is
// never taken, so the kernel drops every further connection attempt unanswered, as a firewall
// does or a host that is down behind one. A client's connect waits until its own bound.
class FullListener {
 public:
  // Throws std::runtime_error when the socket cannot be set up.
  FullListener() : filler_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr = loopback_address(listener_.port());
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (filler_ >= 0) ::close(filler_);
      throw std::runtime_error("cannot fill the accept queue on 127.0.0.1");
    }
  }
  ~FullListener() { ::close(filler_); }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  int port() const { return listener_.port(); }
  // "127.0.0.1:<port>"
  std::string address() const { return listener_.address(); }

 private:
  SilentListener listener_{0};  // a queue of one connection
  int filler_ = -1;
};

}  // namespace r42::testing
