// Debian's nginx (/usr/sbin/nginx, package nginx-light) as a TLS front of the fake ledger, run
// by the test itself: its own configuration, pid, logs and temporary folders in a scratch
// folder, one process (`daemon off; master_process off;`), listening on free 127.0.0.1 ports
// with a fresh test CA's certificate.
//
//   FakeLedgerProcess grpc_ledger({"--script", script});
//   FakeLedgerProcess rest_ledger({"--http", "--script", script});
//   Nginx nginx({.grpc_upstream = grpc_ledger.address(), .http_upstream = rest_ledger.address(),
//                .keepalive_requests = 50});
//   r42.env("SSL_CERT_FILE", nginx.ca_file().native());
//   r42.run({"-s", nginx.grpc_address(), ...});              // gRPC through grpc_pass
//   r42.run({"--http", "-s", nginx.rest_h2_address(), ...});  // REST over TLS with HTTP/2
//   r42.run({"--http", "-s", nginx.rest_h1_address(), ...});  // REST over TLS, HTTP/1.1 only
//   nginx.connections(nginx.grpc_port());                     // TLS connections it accepted
//
// The REST fronts also pass WebSocket upgrades under /ledger/ws/ on to the same upstream.
// Without nginx installed the constructor throws, so a test that needs it fails rather than
// passing unseen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "r42/testing/scratch_dir.hpp"
#include "r42/testing/tls_identity.hpp"

namespace r42::testing {

struct NginxOptions {
  // "127.0.0.1:<port>" of a plaintext gRPC server (r42_fake_ledger); empty: no gRPC front.
  std::string grpc_upstream;
  // "127.0.0.1:<port>" of a plain HTTP/1.1 server (r42_fake_ledger --http); empty: no REST
  // fronts.
  std::string http_upstream;
  // Requests nginx serves on one client connection before it closes it (GOAWAY on HTTP/2).
  int keepalive_requests = 1000;
  // Streams nginx lets one HTTP/2 client connection have open at once.
  int http2_max_concurrent_streams = 128;
  // How long nginx waits for the upstream to answer (proxy_read_timeout and grpc_read_timeout).
  std::chrono::seconds proxy_read_timeout{60};
  // More location blocks of both REST fronts, as nginx reads them: say, one that answers by
  // itself, `location /early/ { return 204; }`.
  std::string rest_locations{};
  // While an outage is on (Nginx::outage), the account lookups (gRPC GetIndexedAccount and
  // GetAccountInfo, REST indexed-account and account-info) are answered with this status by
  // nginx itself, as a front answers while its backend is away; 0: never.
  int outage_status = 0;
  // "127.0.0.1:<port>" where the account lookups go in place of the upstreams (a backend that
  // never answers, say), nginx waiting proxy_read_timeout for it to connect and as long for it
  // to answer; empty: the upstreams.
  std::string lookup_upstream{};
  // Lookups per second that nginx passes on (limit_req, shared by all fronts, with `nodelay`: a
  // lookup past the rate and the burst is answered 503 at once); 0: no limit.
  int limit_req_rate = 0;
  int limit_req_burst = 0;
  // A debug log of every connection besides the error log (slow: for tests that count what
  // it tells, see Nginx::refused_streams).
  bool debug_log = false;
};

// One line of the access log: one request as nginx finished it.
struct AccessLogEntry {
  // nginx's serial number of the client connection ($connection).
  std::string connection;
  // The listener's port ($server_port).
  int port = 0;
  int status = 0;
  // When nginx ended the request ($msec) and how long it took from its first byte ($request_time),
  // in seconds.
  double ended = 0;
  double took = 0;
  // The request line, e.g. "POST /r42.sdk.R42QueryService/GetIndexedAccount HTTP/2.0".
  std::string request;
};

class Nginx {
 public:
  // Where Debian installs it.
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  // Writes the configuration and the TLS identity, starts nginx and waits (at most 10 s) until
  // every front listens. Throws std::runtime_error when nginx is missing, does not start or
  // does not listen in time (with what its error log says).
  explicit Nginx(const NginxOptions& options);
  // Stops nginx: SIGTERM, its fast shutdown, which drops open connections rather than waiting
  // for them (so it ends at once), and SIGKILL when it has not ended after 5 s.
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // The fronts' ports (0 for a front without its upstream).
  int grpc_port() const { return grpc_port_; }
  int rest_h2_port() const { return rest_h2_port_; }
  int rest_h1_port() const { return rest_h1_port_; }
  // "127.0.0.1:<port>" of each front.
  std::string grpc_address() const;
  std::string rest_h2_address() const;
  std::string rest_h1_address() const;

  // The test CA that issued nginx's certificate, for SSL_CERT_FILE.
  const std::filesystem::path& ca_file() const { return identity_.ca_file; }

  // The access log's file: one line per request,
  // `<connection> <port> <status> <msec> <request_time> "<request line>"`.
  std::filesystem::path access_log_file() const { return dir_ / "access.log"; }
  // The access log as it stands once it holds at least `at_least` lines, or after 5 s (nginx
  // writes a line just after the reply has gone out, so it may trail the client a moment).
  std::vector<AccessLogEntry> access_log(std::size_t at_least = 0) const;
  // The distinct client connections that carried requests to the front at `port`.
  std::size_t connections(int port) const;
  // What nginx wrote to its error log so far.
  std::string error_log() const;
  // The HTTP/2 streams of clients that nginx left unserved so far, by its debug log
  // (NginxOptions::debug_log): those it skipped after the GOAWAY that ended their connection,
  // and those it refused over http2_max_concurrent_streams.
  std::size_t refused_streams() const;

  // Starts or ends an outage of the lookups (NginxOptions::outage_status): the file
  // outage_file() is there while it lasts, and nginx looks for it at each lookup.
  void outage(bool on) const;
  std::filesystem::path outage_file() const { return dir_ / "outage"; }

 private:
  // One attempt with fresh ports; false when a port was taken meanwhile.
  bool start(const NginxOptions& options);
  void stop();

  ScratchDir dir_;
  TlsIdentity identity_;
  pid_t pid_ = -1;
  int grpc_port_ = 0;
  int rest_h2_port_ = 0;
  int rest_h1_port_ = 0;
};

}  // namespace r42::testing
