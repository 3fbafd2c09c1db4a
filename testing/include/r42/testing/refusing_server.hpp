// An HTTP/2 server over TLS (ALPN h2 only) on 127.0.0.1 that serves nothing: every request it
// reads whole is refused unprocessed with RST_STREAM(REFUSED_STREAM), or reset with another
// error code (as a front resets the streams of a backend that went away), or its connection is
// closed under it, or it is answered "unavailable" (HTTP 503; gRPC UNAVAILABLE), as the test
// chooses. The first request of all may be answered with a reply message instead (e.g. a
// listing whose lookups are then refused), and so may the later ones that the test picks by
// their bodies (e.g. every lookup but one). The framing is its own: the preface, SETTINGS and
// their acks, PING acks, the connection's flow-control window kept open; header blocks are not
// decoded. A request is told by its body: gRPC's is a length-prefixed message, REST's the bare
// bytes; a client that sends the same bytes again sends the same request again.
//
// It counts connections and requests (HEADERS frames), and notes when each request body came
// whole, each time it came.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "r42/testing/scratch_dir.hpp"
#include "r42/testing/tls_identity.hpp"

namespace r42::testing {

class RefusingServer {
 public:
  enum class Answer {
    Refuse,       // RST_STREAM with REFUSED_STREAM (7)
    Reset,        // RST_STREAM with reset_code
    Close,        // the connection closes, without a reply
    Unavailable,  // REST: status 503; gRPC: status 200 with grpc-status 14, trailers only
  };
  struct Options {
    Answer answer = Answer::Refuse;
    // The error code of Answer::Reset's RST_STREAM (INTERNAL_ERROR unless said).
    std::uint32_t reset_code = 2;
    // The reply message of the first request of all (REST: status 200 and the message as the
    // body; gRPC: the message and grpc-status 0). At most 60 KiB.
    std::optional<std::string> first_reply;
    // The reply message (as first_reply's) of each later request, by the request's body (gRPC's
    // without its length prefix); nothing: `answer`. Unset: `answer` for all. Called on the
    // server's threads.
    std::function<std::optional<std::string>(std::string_view body)> reply;
  };

  // Listens at once; a test CA for SSL_CERT_FILE is in ca_file(). Throws std::runtime_error.
  explicit RefusingServer(Options options);
  RefusingServer() : RefusingServer(Options{}) {}
  // Closes every connection and waits for the server's threads.
  ~RefusingServer();
  RefusingServer(const RefusingServer&) = delete;
  RefusingServer& operator=(const RefusingServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& ca_file() const { return identity_.ca_file; }

  std::size_t connections() const;
  // HEADERS frames that opened a request.
  std::size_t requests() const;
  // For each distinct request body, when it came whole, each time in order.
  std::vector<std::vector<std::chrono::steady_clock::time_point>> sendings() const;
  // How often the most frequent request body came whole (0 before any did).
  std::size_t most_of_one() const;

 private:
  struct Connection;
  void accept_loop();
  void serve(int fd);

  Options options_;
  ScratchDir dir_;
  TlsIdentity identity_;
  std::shared_ptr<void> context_;  // the SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written to stop the accept loop

  mutable std::mutex mutex_;
  bool stopping_ = false;
  bool first_answered_ = false;
  std::size_t connections_ = 0;
  std::size_t requests_ = 0;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> bodies_;
  std::vector<int> open_;  // sockets of the connections being served
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace r42::testing
