// r42_refusing_server: the refusing HTTP/2 server of the tests (r42/testing/refusing_server.hpp)
// as a process of its own, for benchmarks. It prints one JSON line with its port and the test
// CA's file, serves until standard input closes or SIGTERM (or SIGINT) arrives, then prints one
// JSON line with what it counted.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "r42/testing/refusing_server.hpp"
#include "stop_signals.hpp"

namespace {

// Printed to standard output for --help, and to standard error after a usage error.
constexpr char kUsage[] = R"(usage: r42_refusing_server [--answer refuse|close|unavailable] [--accounts N]

Serves HTTP/2 over TLS on a free 127.0.0.1 port and answers no request: each is refused with
RST_STREAM(REFUSED_STREAM) (refuse, the default), its connection closed (close), or answered
HTTP 503 / gRPC UNAVAILABLE (unavailable). With --accounts, the first request is answered with a
listing of N accounts (a ListAccountMetadataResponse, over REST or gRPC as the request came).
Prints {"port": PORT, "ca_file": FILE} on one line, runs until standard input closes or SIGTERM
arrives, and then prints {"connections": N, "requests": N, "most_of_one": N}: the connections,
the requests (HEADERS frames) and how often the most frequent request came.
)";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A ListAccountMetadataResponse of `count` accounts, each a leaf of its own (leaf index 1, 2, …)
// under the same issuance account: repeated AccountMetadata (field 1) with its id in field 12.
std::string listing(long count) {
  std::string out;
  for (long i = 1; i <= count; ++i) {
    // Each id is 16 bytes: four fixed bytes, `i` as five big-endian bytes, six zero bytes and one
    // closing byte. For example, i = 2 puts 00 00 00 00 02 in the middle.
    std::string id = {'\x01', '\x80', '\x00', '\x02'};
    for (int shift : {32, 24, 16, 8, 0}) id += static_cast<char>((i >> shift) & 0xff);
    id += std::string(6, '\0') + '\x03';
    // Each entry is a fixed four-byte head followed by the id, so `count` entries make 20 × count
    // bytes. For example, 3000 entries make 60000 bytes.
    out += std::string{'\x0a', '\x12', '\x62', '\x10'} + id;
  }
  return out;
}

// Every option is optional, so no arguments leave RefusingServer's default Options. A repeated
// flag keeps its last value, and `value` consumes the argument after its flag.
r42::testing::RefusingServer::Options parse(int argc, char** argv) {
  using Answer = r42::testing::RefusingServer::Answer;
  r42::testing::RefusingServer::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--answer") {
      std::string answer = value();
      if (answer == "refuse") {
        options.answer = Answer::Refuse;
      } else if (answer == "close") {
        options.answer = Answer::Close;
      } else if (answer == "unavailable") {
        options.answer = Answer::Unavailable;
      } else {
        throw UsageError("--answer: not one of refuse, close, unavailable: " + answer);
      }
    } else if (arg == "--accounts") {
      std::string text = value();
      char* end = nullptr;
      // strtol reports no error by exception. Three cases are refused: no digits (`end` still at
      // the start, as with "abc"), trailing text (as with "5x"), and a value outside 1..3000.
      // Leading white space and a sign are accepted by strtol.
      long n = std::strtol(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || n < 1 || n > 3000) {
        throw UsageError("--accounts: not a number from 1 to 3000: " + text);
      }
      // The listing is built once while parsing and handed to the server as the reply to its first
      // request.
      options.first_reply = listing(n);
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      throw UsageError("unknown argument: " + std::string(arg));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the server exists, so its threads start with the stop signals blocked. A failure
  // here exits with status 1.
  int signal_fd = r42::testing::tools::take_stop_signals();
  if (signal_fd < 0) {
    std::perror("r42_refusing_server: signalfd");
    return 1;
  }
  try {
    r42::testing::RefusingServer server(parse(argc, argv));
    std::cout << nlohmann::ordered_json{{"port", server.port()}, {"ca_file", server.ca_file().native()}}.dump()
              << std::endl;
    r42::testing::tools::serve_until_stopped(signal_fd);
    // The counts are read after serving stops while `server` is still alive, so they cover the
    // whole run.
    std::cout << nlohmann::ordered_json{{"connections", server.connections()},
                                        {"requests", server.requests()},
                                        {"most_of_one", server.most_of_one()}}
                     .dump()
              << std::endl;
    return 0;
  } catch (const UsageError& e) {
    std::cerr << "r42_refusing_server: " << e.what() << "\n\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "r42_refusing_server: " << e.what() << "\n";
    return 1;
  }
}
