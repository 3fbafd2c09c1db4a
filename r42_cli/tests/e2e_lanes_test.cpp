// End-to-end runs of account lists over gRPC through nginx, where the front limits what one
// connection serves: the list's lookups keep to the quota of requests a connection serves
// (they wait for the next connection rather than be refused), and spread over connections
// when a connection serves few streams at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "fronted_ledgers.hpp"
#include "r42/testing/nginx.hpp"
#include "r42_process.hpp"

namespace {

using r42::testing::FrontedLedgers;
using r42::testing::KeyKind;
using r42::testing::listing_script;
using r42::testing::NginxOptions;
using r42::testing::ProcessResult;
using r42::testing::R42;

class ListsThroughALimitingFront : public ::testing::Test {
 protected:
  // A listing of `count` accounts whose every lookup answers after 20 ms, behind nginx.
  void start(std::size_t count, NginxOptions options) {
    r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519);
    front_.emplace(r42_, listing_script(r42_, count, 20), std::move(options));
    direct_ = find({"-s", front_->grpc.address(), "--no-tls"});
    ASSERT_EQ(direct_.status, 0) << direct_.err;
  }

  ProcessResult find(const std::vector<std::string>& server) {
    std::vector<std::string> args = server;
    args.insert(args.end(), {"-k", "k.der", "find", "accounts", "-o", "AQID", "-f", "csv"});
    return r42_.run(args);
  }
  void expect_listed(const ProcessResult& r, const std::string& what) const {
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_TRUE(r.out == direct_.out) << what << ": " << r.out.size() << " bytes against " << direct_.out.size();
  }

  R42 r42_;
  std::optional<FrontedLedgers> front_;
  ProcessResult direct_;
};

// nginx answers one request per connection and skips the streams sent on it after that. Once
// the lookups have learned so, each connection is given one, and the rest wait for the next
// connection of a lane: what is left unserved is mostly the first connection's share, sent
// before anything was known, not several refusals of every lookup.
TEST_F(ListsThroughALimitingFront, LookupsKeepToTheRequestsAConnectionServes) {
  constexpr std::size_t kAccounts = 1000;
  NginxOptions options;
  options.keepalive_requests = 1;
  options.debug_log = true;
  start(kAccounts, options);

  const std::size_t before = front_->nginx.refused_streams();
  expect_listed(find({"--http", "-s", front_->nginx.rest_h2_address()}), "REST over HTTP/2");
  const std::size_t rest = front_->nginx.refused_streams() - before;
  expect_listed(find({"-s", front_->nginx.grpc_address()}), "gRPC");
  const std::size_t grpc = front_->nginx.refused_streams() - before - rest;
  EXPECT_LE(grpc, kAccounts + kAccounts / 2) << "REST left " << rest << " unserved";
}

// nginx serves 8 streams of a connection at once: with 64 lookups under way on each of the
// first connections, gRPC would keep most of them waiting there; once the first answers showed
// it, the lookups go on more connections, as REST's do. At nginx's default of 128 every first
// connection carries its share, and the list stays on them.
TEST_F(ListsThroughALimitingFront, LookupsSpreadOverConnectionsThatServeFewStreams) {
  constexpr std::size_t kAccounts = 600;
  const struct {
    int streams;
    std::size_t least, most;  // connections of the list
  } cases[] = {{8, 5, 16}, {128, 1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.streams);
    NginxOptions options;
    options.http2_max_concurrent_streams = c.streams;
    front_.reset();
    start(kAccounts, options);
    // The connection of the direct run was the ledger's own, not the front's.
    expect_listed(find({"-s", front_->nginx.grpc_address()}), "gRPC");
    const std::size_t connections = front_->nginx.connections(front_->nginx.grpc_port());
    EXPECT_GE(connections, c.least);
    EXPECT_LE(connections, c.most);
  }
}

}  // namespace
