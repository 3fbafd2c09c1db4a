// End-to-end runs of r42 through nginx as the TLS front of the fake ledger: gRPC through
// grpc_pass, REST over HTTP/2 and over HTTP/1.1, each printing what a direct run prints; and
// long account lists whose lookups outlast the requests nginx serves on one connection.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "fronted_ledgers.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/nginx.hpp"
#include "r42_process.hpp"
#include "sdk/api.pb.h"

namespace {

using r42::testing::AccessLogEntry;
using r42::testing::expect_run;
using r42::testing::FrontedLedgers;
using r42::testing::KeyKind;
using r42::testing::listing_script;
using r42::testing::Nginx;
using r42::testing::NginxOptions;
using r42::testing::ProcessResult;
using r42::testing::R42;

class ThroughNginx : public ::testing::Test {
 protected:
  void SetUp() override { r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519); }

  void start(const std::string& script, NginxOptions options = {}) { front_.emplace(r42_, script, std::move(options)); }

  struct Front {
    std::string name;
    std::vector<std::string> server;  // the global options that reach it
    int port;
    std::string protocol;  // of its requests in the access log
  };
  std::vector<Front> fronts() const {
    return {{"gRPC", {"-s", front_->nginx.grpc_address()}, front_->nginx.grpc_port(), "HTTP/2.0"},
            {"REST over HTTP/2", {"--http", "-s", front_->nginx.rest_h2_address()}, front_->nginx.rest_h2_port(), "HTTP/2.0"},
            {"REST over HTTP/1.1", {"--http", "-s", front_->nginx.rest_h1_address()}, front_->nginx.rest_h1_port(), "HTTP/1.1"}};
  }

  ProcessResult run(const std::vector<std::string>& server, const std::vector<std::string>& args) {
    std::vector<std::string> all = server;
    all.insert(all.end(), {"-k", "k.der"});
    all.insert(all.end(), args.begin(), args.end());
    return r42_.run(all);
  }

  std::vector<AccessLogEntry> entries_of(int port, std::size_t at_least) const {
    std::vector<AccessLogEntry> out;
    for (auto& entry : front_->nginx.access_log(at_least)) {
      if (entry.port == port) out.push_back(entry);
    }
    return out;
  }

  R42 r42_;
  std::optional<FrontedLedgers> front_;
};

// A lookup, and an observation (over REST a WebSocket through the upgrade).
TEST_F(ThroughNginx, EachFrontPrintsWhatADirectRunPrints) {
  r42::sdk::TransactionMetrics metrics;
  metrics.set_transfer_volume(7);
  const std::string account = r42::sdk::types::hex_encode(r42::testing::indexed_account().SerializeAsString());
  start(R"({"GetIndexedAccount": {"hex": ")" + account + R"("}, "ObserveMetrics": {"stream": [{"hex": ")" +
        r42::sdk::types::hex_encode(metrics.SerializeAsString()) + R"("}]}})");
  const std::vector<std::vector<std::string>> commands = {
      {"get", "account", r42::testing::kAccountHex, "-f", "json"}, {"observe", "metrics", "-f", "json"}};

  std::size_t requests = 0;
  for (const auto& command : commands) {
    ProcessResult direct = run({"-s", front_->grpc.address(), "--no-tls"}, command);
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_NE(direct.out, "");
    for (const auto& front : fronts()) {
      const std::string what = front.name + ": " + command[0];
      expect_run(run(front.server, command), 0, direct.out, direct.err, what);
      auto entries = entries_of(front.port, ++requests);
      ASSERT_FALSE(entries.empty()) << what;
      const AccessLogEntry& last = entries.back();
      // A WebSocket is an HTTP/1.1 upgrade on either REST front, logged with 101.
      const bool websocket = command[0] == "observe" && front.server[0] == "--http";
      EXPECT_EQ(last.status, websocket ? 101 : 200) << what;
      EXPECT_TRUE(last.request.ends_with(websocket ? " HTTP/1.1" : " " + front.protocol)) << what << ": " << last.request;
    }
  }
}

// nginx closes a connection once it has served keepalive_requests requests on it, with a GOAWAY
// whose last stream id leaves out the lookups sent meanwhile, which it never passes on. Those
// go again on a new connection, and none goes twice to the ledger.
TEST_F(ThroughNginx, AListOverGrpcOutlastsTheRequestsNginxServesOnAConnection) {
  constexpr std::size_t kAccounts = 1500;
  NginxOptions options;
  options.keepalive_requests = 50;
  start(listing_script(r42_, kAccounts), options);

  const std::vector<std::string> find = {"find", "accounts", "-o", "AQID", "-f", "csv"};
  ProcessResult direct = run({"-s", front_->grpc.address(), "--no-tls"}, find);
  ASSERT_EQ(direct.status, 0) << direct.err;
  ASSERT_EQ(front_->grpc.calls().size(), kAccounts + 1);

  ProcessResult r = run({"-s", front_->nginx.grpc_address()}, find);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == direct.out) << r.out.size() << " bytes against " << direct.out.size();
  EXPECT_EQ(front_->grpc.calls().size(), 2 * (kAccounts + 1));
  auto entries = entries_of(front_->nginx.grpc_port(), kAccounts + 1);
  EXPECT_EQ(entries.size(), kAccounts + 1);
  EXPECT_GE(front_->nginx.connections(front_->nginx.grpc_port()), (kAccounts + 1) / 50);
}

// At keepalive_requests 10 nginx closes every connection after ten requests, refusing the
// streams above each GOAWAY's last stream id unprocessed: nearly every lookup of a long list
// meets a refusal. Each goes again at once on a new connection, within its deadline, and every
// run prints the whole list; none may hang (the run's time limit fails the test).
TEST_F(ThroughNginx, ListsOutlastAFrontThatClosesEveryConnectionAfterTenRequests) {
  constexpr std::size_t kAccounts = 2000;
  constexpr int kRuns = 3;
  NginxOptions options;
  options.keepalive_requests = 10;
  start(listing_script(r42_, kAccounts), options);

  const std::vector<std::string> find = {"find", "accounts", "-o", "AQID", "-f", "csv"};
  ProcessResult direct = run({"-s", front_->grpc.address(), "--no-tls"}, find);
  ASSERT_EQ(direct.status, 0) << direct.err;

  for (const auto& front : fronts()) {
    if (front.name == "REST over HTTP/1.1") continue;  // one request per connection at a time
    for (int i = 1; i <= kRuns; ++i) {
      ProcessResult r = run(front.server, find);
      EXPECT_EQ(r.status, 0) << front.name << ", run " << i << ": " << r.err;
      EXPECT_TRUE(r.out == direct.out) << front.name << ", run " << i << ": " << r.out.size() << " bytes against "
                                       << direct.out.size();
    }
  }
}

}  // namespace
