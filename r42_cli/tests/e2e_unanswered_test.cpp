// End-to-end runs of r42 against nginx whose backend never answers the lookups (each answered
// 504 after the front's own time-out). A try that failed only after a long wait is not waited out
// again and again: a query fails within about two such waits, and a list within about as long.
// (Peers that cannot be reached at all are the SDK's tests, whose connect bounds they shorten.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_ledger.hpp"
#include "fronted_ledgers.hpp"
#include "r42/testing/nginx.hpp"
#include "r42/testing/silent_listener.hpp"
#include "r42_process.hpp"

namespace {

using r42::testing::FrontedLedgers;
using r42::testing::KeyKind;
using r42::testing::listing_script;
using r42::testing::NginxOptions;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::testing::SilentListener;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Timed {
  ProcessResult result;
  milliseconds wall;
};

Timed timed_run(const R42& r42, const std::vector<std::string>& args) {
  const auto start = Clock::now();
  ProcessResult result = r42.run(args);
  return {std::move(result), std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

// --- A front whose backend never answers -------------------------------------------------------

constexpr seconds kFrontTimeout{2};

struct Front {
  const char* name;
  bool grpc;
  bool h2;
};
const Front kFronts[] = {{"gRPC", true, true}, {"REST h2", false, true}, {"REST h1.1", false, false}};

class SilentBackend : public ::testing::Test {
 protected:
  // A listing of `count` accounts from the fake ledger behind nginx, whose lookups go to a
  // backend that takes their connections and never answers.
  void start(std::size_t count) {
    r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519);
    NginxOptions options;
    options.lookup_upstream = backend_.address();
    options.proxy_read_timeout = kFrontTimeout;
    front_.emplace(r42_, listing_script(r42_, count), std::move(options));
  }

  int port(const Front& f) const {
    return f.grpc ? front_->nginx.grpc_port() : f.h2 ? front_->nginx.rest_h2_port() : front_->nginx.rest_h1_port();
  }

  Timed run(const Front& f, const std::vector<std::string>& command) const {
    // The connections of earlier runs leave the backend's queue.
    for (int fd; (fd = backend_.take()) >= 0;) ::close(fd);
    const std::string address = "127.0.0.1:" + std::to_string(port(f));
    std::vector<std::string> args = f.grpc ? std::vector<std::string>{"-s", address}
                                           : std::vector<std::string>{"--http", "-s", address};
    args.insert(args.end(), {"-k", "k.der"});
    args.insert(args.end(), command.begin(), command.end());
    return timed_run(r42_, args);
  }

  // The lookups that the front at `port` answered 504, once nginx has logged as many as
  // `at_least` of them (it writes a line as a request ends) or after a moment.
  std::size_t timed_out(const Front& f, std::size_t at_least = 0) const {
    const auto patience = Clock::now() + seconds(3);
    for (;;) {
      const auto log = front_->nginx.access_log();
      const auto n = static_cast<std::size_t>(std::count_if(
          log.begin(), log.end(), [&](const auto& e) { return e.port == port(f) && e.status == 504; }));
      if (n >= at_least || Clock::now() > patience) return n;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  R42 r42_;
  SilentListener backend_{4096};
  std::optional<FrontedLedgers> front_;
};

bool names_the_timeout(const Front& f, const std::string& err) {
  return err.find(f.grpc ? "Received http2 header with status: 504" : "HTTP status server error (504 Gateway Timeout)") !=
         std::string::npos;
}

// A query answered 504 after the front's time-out goes once more, not four times more, and says
// that it gave up.
TEST_F(SilentBackend, AQueryGoesTwice) {
  start(1);
  for (const Front& f : kFronts) {
    SCOPED_TRACE(f.name);
    const std::size_t before = timed_out(f);
    Timed r = run(f, {"get", "account", r42::testing::kAccountHex});
    EXPECT_EQ(r.result.status, 1);
    EXPECT_TRUE(names_the_timeout(f, r.result.err)) << r.result.err;
    EXPECT_NE(r.result.err.find(" (gave up after 2 tries: it timed out twice)\n"), std::string::npos) << r.result.err;
    EXPECT_EQ(timed_out(f, before + 2) - before, 2u);
    EXPECT_GE(r.wall, 2 * kFrontTimeout);
    EXPECT_LE(r.wall, 2 * kFrontTimeout + seconds(3));
  }
}

// A list whose every lookup is answered 504 after the front's time-out fails within two of them,
// and the backend sees little more than a window of lookups: each lookup under way goes once more
// at most, and the run sends only a few again after such slow failures while none is answered.
TEST_F(SilentBackend, AListFailsWithinTwoOfTheFrontsTimeOuts) {
  constexpr std::size_t kAccounts = 1000;
  constexpr std::size_t kWindow = 256;
  start(kAccounts);
  for (const Front& f : kFronts) {
    SCOPED_TRACE(f.name);
    const std::size_t before = timed_out(f);
    Timed r = run(f, {"find", "accounts", "-o", "AQID", "-f", "csv"});
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, "");
    EXPECT_TRUE(names_the_timeout(f, r.result.err)) << r.result.err;
    EXPECT_LE(r.wall, 2 * kFrontTimeout + seconds(2));
    EXPECT_LE(timed_out(f) - before, 2 * kWindow);
  }
}

}  // namespace
