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
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/hex.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42/testing/nginx.hpp"
#include "r42_process.hpp"
#include "sdk/api.pb.h"

namespace {

using r42::testing::FakeLedgerProcess;
using r42::testing::KeyKind;
using r42::testing::Nginx;
using r42::testing::NginxOptions;
using r42::testing::ProcessResult;
using r42::testing::R42;

class ListsThroughALimitingFront : public ::testing::Test {
 protected:
  // A listing of `count` accounts whose every lookup answers after 20 ms, behind nginx.
  void start(std::size_t count, NginxOptions options) {
    r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519);
    r42::sdk::ListAccountMetadataResponse listing;
    for (std::size_t i = 1; i <= count; ++i) {
      listing.add_accounts()->set_id(r42::sdk::types::AccountId::from_root(1).new_leaf(i).to_be_string());
    }
    r42_.file("listing.bin", listing.SerializeAsString());
    const std::string account = r42::sdk::types::hex_encode(r42::testing::indexed_account().SerializeAsString());
    r42_.file("script.json", R"({"ListAccountMetadata": {"file": "listing.bin"}, "GetIndexedAccount": {"hex": ")" +
                                 account + R"(", "delay_ms": 20}})");
    const std::string script = (r42_.dir() / "script.json").native();
    grpc_ledger_.emplace(std::vector<std::string>{"--script", script});
    rest_ledger_.emplace(std::vector<std::string>{"--http", "--script", script});
    options.grpc_upstream = grpc_ledger_->address();
    options.http_upstream = rest_ledger_->address();
    nginx_.emplace(options);
    r42_.env("SSL_CERT_FILE", nginx_->ca_file().native());
    direct_ = find({"-s", grpc_ledger_->address(), "--no-tls"});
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
  std::optional<FakeLedgerProcess> grpc_ledger_;
  std::optional<FakeLedgerProcess> rest_ledger_;
  std::optional<Nginx> nginx_;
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

  const std::size_t before = nginx_->refused_streams();
  expect_listed(find({"--http", "-s", nginx_->rest_h2_address()}), "REST over HTTP/2");
  const std::size_t rest = nginx_->refused_streams() - before;
  expect_listed(find({"-s", nginx_->grpc_address()}), "gRPC");
  const std::size_t grpc = nginx_->refused_streams() - before - rest;
  EXPECT_LE(grpc, kAccounts + kAccounts / 2) << "REST left " << rest << " unserved";
}

// nginx serves 8 streams of a connection at once. With 256 lookups under way, gRPC would keep
// the rest waiting on the one connection; they go on more connections instead, as REST's do.
TEST_F(ListsThroughALimitingFront, LookupsSpreadOverConnectionsThatServeFewStreams) {
  constexpr std::size_t kAccounts = 600;
  NginxOptions options;
  options.http2_max_concurrent_streams = 8;
  start(kAccounts, options);
  expect_listed(find({"-s", nginx_->grpc_address()}), "gRPC");
  EXPECT_GT(nginx_->connections(nginx_->grpc_port()), 1u);
}

}  // namespace
