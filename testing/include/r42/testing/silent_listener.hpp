// A listening socket on 127.0.0.1 (a port the system picks) that never accepts and never
// answers: a peer that takes connections and then stays silent, or a place where a test can see
// afterwards whether anyone connected at all.
#pragma once

#include <string>

namespace r42::testing {

class SilentListener {
 public:
  // Throws std::runtime_error when the socket cannot be set up.
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;

  // A connection is waiting (the kernel completes the handshake without an accept); takes it
  // off the queue and closes it.
  bool connected() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace r42::testing
