// A server on 127.0.0.1 that answers every request with "200 ok" on a kept-alive connection,
// except the request numbered `drop` (counted from 1 over all connections): that one it reads
// whole and then ends its connection without a byte of reply, with a FIN or with a reset. It
// records every request it has read, so a test sees how many copies of a write arrived.
#pragma once

#include <sys/socket.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_acceptor.hpp"

namespace r42::base::http::testing {

class DroppingServer {
 public:
  enum class End { Close, Reset };

  DroppingServer(int drop, End end) : drop_(drop), end_(end), acceptor_([this](int fd) { serve(fd); }) {}

  std::string url() const { return acceptor_.url(); }
  int connections() const { return acceptor_.connections(); }
  // Each request read so far: its request line, a space, its body.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(int fd) {
    std::string pending;
    char buffer[4096];
    auto fill = [&](std::size_t n) {
      while (pending.size() < n) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
      }
      return true;
    };
    for (;;) {
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(pending.size() + 1)) return;
      }
      std::string head = pending.substr(0, end);
      std::size_t length = 0;
      if (auto at = head.find("\r\nContent-Length: "); at != std::string::npos) {
        length = std::strtoul(head.c_str() + at + 18, nullptr, 10);
      }
      if (!fill(end + 4 + length)) return;
      int number;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")) + " " + pending.substr(end + 4, length));
        number = static_cast<int>(requests_.size());
      }
      pending.erase(0, end + 4 + length);
      if (number == drop_) {
        // Closed with a zero linger, the connection ends with a reset; otherwise with a FIN.
        if (end_ == End::Reset) {
          linger off{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        }
        return;
      }
      static const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      if (::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kReply.size())) return;
    }
  }

  const int drop_;
  const End end_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace r42::base::http::testing
