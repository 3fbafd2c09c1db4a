// A TCP relay on 127.0.0.1 (a port the system picks, or one given) in front of one upstream
// port: each connection it accepts it joins to a connection of its own to the upstream, and it
// passes the bytes both ways as they come, TLS and HTTP/2 included. cut() ends every joined
// pair at once, on both sides, with a FIN or with a reset: a network that fails in the middle
// of an exchange. Connections that come after a cut are joined as before. cut_reply() arms a cut
// of the next connection once the upstream's first bytes of it have passed: a connection that
// dies under a reply, part of it already come; cut_request() once the client's first bytes
// have: one that dies while the client writes. A relay that goes closes its port and every
// pair, as a server process that ends does; close_port() closes the port alone, so that the
// pairs can then be cut as the test chooses with no new connection coming meanwhile.
//
// Header-only, so that the tests of a library without the fakes can use it.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "r42/testing/loopback_socket.hpp"

namespace r42::testing {

class TcpRelay {
 public:
  enum class Cut { Close, Reset };

  // On `port` when one is given, such as that of a relay that went (a server back where it
  // was). Throws std::runtime_error when the listening socket cannot be set up.
  explicit TcpRelay(int upstream_port, int port = 0)
      : upstream_port_(upstream_port), port_(port), listener_(listen_on_loopback(port_, 64, port != 0)) {
    acceptor_ = std::thread([this] { accept_all(); });
  }

  ~TcpRelay() {
    close_port();
    cut(Cut::Close);
    for (auto& pair : pairs_) pair.thread.join();
  }

  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The connections accepted so far.
  int connections() const { return connections_; }

  // The next connection accepted passes the client the upstream's first `bytes` bytes (from its
  // start: a TLS hand-shake's count too), then ends on both sides as cut() ends it. Connections
  // after it are joined as before. With a reset, the bytes passed are given a moment to reach
  // the client first, so that the client holds them when the reset comes (a reset may drop what
  // its receiver has not read yet).
  void cut_reply(std::size_t bytes, Cut how) {
    std::lock_guard lock(mutex_);
    armed_ = ArmedCut{bytes, how, kUpstream};
  }

  // The same, once the client's first `bytes` bytes of the next connection have passed to the
  // upstream.
  void cut_request(std::size_t bytes, Cut how) {
    std::lock_guard lock(mutex_);
    armed_ = ArmedCut{bytes, how, kClient};
  }

  // Closes the port and takes no connection from then on: one that comes is refused, as by a
  // server process that ended. The open pairs go on until cut() or the relay goes; a new relay
  // may take the port meanwhile.
  void close_port() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
  }

  // Ends every open pair on both sides; returns once they are all closed, so that nothing the
  // upstream sends afterwards reaches a client that was connected before.
  void cut(Cut how) {
    std::unique_lock lock(mutex_);
    for (auto& pair : pairs_) {
      if (pair.closed) continue;
      pair.cut = how;
      std::uint64_t one = 1;
      (void)!::write(pair.wake, &one, sizeof one);
    }
    changed_.wait(lock, [&] {
      for (auto& pair : pairs_) {
        if (!pair.closed) return false;
      }
      return true;
    });
  }

 private:
  // The sides of a pair, as pump() polls them.
  static constexpr int kClient = 0;
  static constexpr int kUpstream = 1;

  struct ArmedCut {
    std::size_t bytes;
    Cut how;
    int side;  // whose bytes it counts
  };

  struct Pair {
    int client = -1, upstream = -1, wake = -1;
    std::optional<Cut> cut;
    std::optional<ArmedCut> armed;  // cut_reply()'s or cut_request()'s, with the bytes still to pass
    bool closed = false;
    std::thread thread;
  };

  void accept_all() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 || stopping_) {
        if (client >= 0) ::close(client);
        return;
      }
      ++connections_;
      int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = loopback_address(upstream_port_);
      if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      Pair& pair = pairs_.emplace_back();
      pair.client = client;
      pair.upstream = upstream;
      pair.wake = ::eventfd(0, EFD_CLOEXEC);
      pair.armed = std::exchange(armed_, std::nullopt);
      pair.thread = std::thread([this, &pair] { pump(pair); });
    }
  }

  // Passes bytes both ways until either side ends or a cut comes, then closes both sides.
  void pump(Pair& pair) {
    char buffer[65536];
    std::optional<Cut> how;
    for (;;) {
      pollfd fds[3] = {{pair.client, POLLIN, 0}, {pair.upstream, POLLIN, 0}, {pair.wake, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) break;
      {
        std::lock_guard lock(mutex_);
        how = pair.cut;
      }
      if (how) break;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (fds[i].revents == 0) continue;
        int from = i == kClient ? pair.client : pair.upstream;
        int to = i == kClient ? pair.upstream : pair.client;
        ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        auto size = static_cast<std::size_t>(n);
        const bool counted = pair.armed && pair.armed->side == i;
        const bool cutting = counted && pair.armed->bytes <= size;
        if (cutting) size = pair.armed->bytes;
        ended = !send_all(to, buffer, size);
        if (counted) pair.armed->bytes -= size;
        if (cutting && !ended) {
          how = pair.armed->how;
          if (how == Cut::Reset) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          ended = true;
        }
      }
      if (ended) break;
    }
    for (int fd : {pair.client, pair.upstream}) {
      if (how == Cut::Reset) {
        linger off{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      } else {
        ::shutdown(fd, SHUT_RDWR);
      }
      ::close(fd);
    }
    // Closed under the lock that cut() writes to it under, as the pair is marked closed: no
    // write reaches it once it is closed (its number may by then name another descriptor).
    std::lock_guard lock(mutex_);
    ::close(pair.wake);
    pair.closed = true;
    changed_.notify_all();
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
      ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  const int upstream_port_;
  int port_ = 0;
  int listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ArmedCut> armed_;  // for the next connection accepted
  std::list<Pair> pairs_;  // a list: each pump holds its own element
  std::thread acceptor_;
};

}  // namespace r42::testing
