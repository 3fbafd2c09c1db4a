// The HTTP server under the fakes: cpp-httplib bound to 127.0.0.1 on a port that the system
// picks, serving on a thread of its own from start() until the object goes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "r42/testing/tls_identity.hpp"

namespace r42::testing::detail {

// Compares header names, which ignore case.
bool iequals(std::string_view a, std::string_view b);

// The headers of a request as the client sent them, ordered by name: without those that the
// server adds to every request itself (the addresses and ports of both ends).
std::vector<std::pair<std::string, std::string>> sent_headers(const httplib::Request& req);

class LoopbackServer {
 public:
  // `name` goes into the texts of the errors it throws (std::runtime_error). With `tls` the
  // server speaks HTTPS with that identity.
  explicit LoopbackServer(std::string name, const TlsIdentity* tls = nullptr);
  // Stops the server and waits for its threads.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // For installing the handlers, before start().
  httplib::Server& server() { return *server_; }
  // Serves until the object goes; returns once the server runs.
  void start();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", or "https://…" with TLS
  std::string address() const;

 private:
  std::string name_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
};

}  // namespace r42::testing::detail
