// r42_nginx: Debian's nginx in front of running fake ledgers, as the tests start it
// (r42/testing/nginx.hpp), for benchmarks. It prints one JSON line with the fronts' ports, the
// test CA's file and the access log's file, and serves until standard input closes or SIGTERM
// (or SIGINT) arrives; then nginx is stopped and its folder removed.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "r42/testing/nginx.hpp"
#include "stop_signals.hpp"

namespace {

// Written to standard output with exit status 0 for --help, and to standard error after the
// message of a UsageError, which ends with status 2.
constexpr char kUsage[] = R"(usage: r42_nginx [--grpc-upstream ADDR] [--http-upstream ADDR] [--keepalive-requests N]
                 [--http2-max-concurrent-streams N] [--proxy-read-timeout SECONDS]
                 [--outage-status STATUS] [--limit-req-rate N] [--limit-req-burst N]
                 [--lookup-upstream ADDR]

Starts nginx on free 127.0.0.1 ports with TLS: a gRPC front (grpc_pass) before the gRPC server at
--grpc-upstream, and REST fronts over HTTP/2 and over HTTP/1.1 (with WebSocket upgrades) before
the HTTP server at --http-upstream (r42_fake_ledger and r42_fake_ledger --http). Prints
{"grpc": PORT, "rest_h2": PORT, "rest_h1": PORT, "ca_file": FILE, "access_log": FILE,
"outage_file": FILE} on one line (0 for a front without its upstream) and runs until standard
input closes or SIGTERM arrives.

With --outage-status, the account lookups of every front are answered STATUS by nginx itself
while the file "outage_file" exists. With --limit-req-rate, nginx passes on at most N lookups a
second, and --limit-req-burst more at once (limit_req with nodelay; past them it answers 503).
With --lookup-upstream, the account lookups go to ADDR instead (say, a backend that never
answers), nginx waiting --proxy-read-timeout for it to connect and as long for its answer.
)";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses all of `text` as an int of at least `least`. When std::stoi throws (no digits, or out of
// int range), `used` stays 0 and `n` stays -1, so the check below fails for any non-empty text.
// Empty text fails through `n < least`, since every caller passes a `least` of 0 or more. For
// example, "12x" parses to 12 with used 2 of 3 and is refused. "0" is refused for a rate but taken
// for a burst, whose least is 0.
int number(std::string_view option, const std::string& text, int least = 1) {
  std::size_t used = 0;
  int n = -1;
  try {
    n = std::stoi(text, &used);
  } catch (const std::exception&) {
  }
  if (used != text.size() || n < least) {
    // The message only calls the value "positive" when the bound is 1. Otherwise it names the
    // bound, as in "not a number of at least 200".
    const std::string what = least == 1 ? "not a positive number" : "not a number of at least " + std::to_string(least);
    throw UsageError(std::string(option) + ": " + what + ": " + text);
  }
  return n;
}

// Options start at NginxOptions' defaults, and each flag overwrites its field, so a repeated flag
// keeps its last value. The `value` lambda takes the next argument by advancing `i`, so the loop
// never reads that value as a flag. A flag given last throws instead.
r42::testing::NginxOptions parse(int argc, char** argv) {
  r42::testing::NginxOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--grpc-upstream") {
      options.grpc_upstream = value();
    } else if (arg == "--http-upstream") {
      options.http_upstream = value();
    } else if (arg == "--keepalive-requests") {
      options.keepalive_requests = number(arg, value());
    } else if (arg == "--http2-max-concurrent-streams") {
      options.http2_max_concurrent_streams = number(arg, value());
    } else if (arg == "--proxy-read-timeout") {
      options.proxy_read_timeout = std::chrono::seconds(number(arg, value()));
    } else if (arg == "--outage-status") {
      // A status below 200 is refused.
      options.outage_status = number(arg, value(), 200);
    } else if (arg == "--limit-req-rate") {
      options.limit_req_rate = number(arg, value());
    } else if (arg == "--limit-req-burst") {
      // A burst of 0 is accepted, unlike every other count.
      options.limit_req_burst = number(arg, value(), 0);
    } else if (arg == "--lookup-upstream") {
      options.lookup_upstream = value();
    } else if (arg == "--help" || arg == "-h") {
      // Help exits at once with status 0, skipping any later argument and the upstream check. An
      // earlier bad argument has already thrown by then.
      std::cout << kUsage;
      std::exit(0);
    } else {
      throw UsageError("unknown argument: " + std::string(arg));
    }
  }
  // Only the gRPC and HTTP upstreams count here. A --lookup-upstream alone is still a usage error.
  if (options.grpc_upstream.empty() && options.http_upstream.empty()) throw UsageError("no upstream");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken first, before Nginx is constructed, so the stop signals are blocked in every thread it
  // starts. Without the descriptor the tool cannot be stopped by signal, so it exits with status
  // 1.
  int signal_fd = r42::testing::tools::take_stop_signals();
  if (signal_fd < 0) {
    std::perror("r42_nginx: signalfd");
    return 1;
  }
  try {
    // Parsing runs before the constructor, so a usage error never starts nginx. The object lives
    // only inside the try block and is destroyed when main returns or throws from it.
    r42::testing::Nginx nginx(parse(argc, argv));
    // ordered_json keeps the keys in the order written here, the order the usage text shows.
    nlohmann::ordered_json line = {{"grpc", nginx.grpc_port()},
                                   {"rest_h2", nginx.rest_h2_port()},
                                   {"rest_h1", nginx.rest_h1_port()},
                                   {"ca_file", nginx.ca_file().native()},
                                   {"access_log", nginx.access_log_file().native()},
                                   {"outage_file", nginx.outage_file().native()}};
    // std::endl flushes, so a reader on a pipe gets the line before the program blocks waiting to
    // stop.
    std::cout << line.dump() << std::endl;
    r42::testing::tools::serve_until_stopped(signal_fd);
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "r42_nginx: " << e.what() << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "r42_nginx: " << e.what() << "\n";
    return 1;
  }
}
