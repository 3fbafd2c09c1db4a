// How the test tools (r42_fake_ledger, r42_nginx) run until they are told to stop: standard
// input closing, or SIGTERM or SIGINT.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace r42::testing::tools {

// Blocks SIGTERM and SIGINT and returns a signalfd that reports them, or -1. Called before any
// thread starts, so that they stay blocked in every thread (gRPC's too). A program these tools
// start inherits the mask through exec and must be given a clear one (as Nginx does).
inline int take_stop_signals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return ::signalfd(-1, &stop, SFD_CLOEXEC);
}

// Blocks until standard input reaches its end or fails, or a stop signal arrives.
inline void serve_until_stopped(int signal_fd) {
  std::array<pollfd, 2> fds{pollfd{STDIN_FILENO, POLLIN, 0}, pollfd{signal_fd, POLLIN, 0}};
  std::array<char, 4096> buffer;
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
}

}  // namespace r42::testing::tools
