// A server on 127.0.0.1 that answers every request on every connection with the same bytes, after
// a delay, and then, when asked to, writes more bytes over and over until the client hangs up:
// a reply that never ends. One thread per connection; connections are kept alive. It counts the
// requests it has read. Held, it sends no reply until it is released.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "loopback_acceptor.hpp"

namespace r42::base::http::testing {

class ScriptedServer {
 public:
  ScriptedServer(std::string reply, std::string endless = {}, std::chrono::milliseconds delay = {})
      : reply_(std::move(reply)),
        endless_(std::move(endless)),
        delay_(delay),
        acceptor_([this](int fd) { serve(fd); }, 512) {}

  ~ScriptedServer() { release(); }

  // Every request read from now on waits for release() before its reply (and its delay) starts.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // The requests held are answered, and those after them as they come.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }

  std::string url() const { return acceptor_.url(); }
  int connections() const { return acceptor_.connections(); }
  int requests() const { return requests_; }

 private:
  void serve(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      // A request: everything up to the blank line (the requests of the tests have no body).
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      pending.erase(0, end + 4);
      ++requests_;
      {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !held_; });
      }
      std::this_thread::sleep_for(delay_);
      if (!send_all(fd, reply_)) return;
      while (!endless_.empty()) {
        if (!send_all(fd, endless_)) return;
      }
    }
  }

  bool send_all(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0 || acceptor_.stopping()) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string reply_, endless_;
  std::chrono::milliseconds delay_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  LoopbackAcceptor acceptor_;  // last: its threads use the members above
};

}  // namespace r42::base::http::testing
