// End-to-end runs against a ledger reached directly over gRPC that restarts on its port while r42
// waits for it: away for half a second, as a server is while it restarts. The lookups' resend rule
// gives up within about a second and a half, so each of its sendings must find the ledger anew
// rather than the failed connection that gRPC would otherwise keep reporting for longer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/testing/tcp_relay.hpp"
#include "r42_process.hpp"
#include "sdk/api.pb.h"

namespace {

using r42::testing::FakeLedger;
using r42::testing::indexed_account;
using r42::testing::kAccountHex;
using r42::testing::KeyKind;
using r42::testing::ledger_args;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::testing::Reply;
using r42::testing::TcpRelay;
namespace query = r42::protos::services::query;

constexpr auto kAway = std::chrono::milliseconds(500);
constexpr std::size_t kAccounts = 3000;

class Restart : public ::testing::Test {
 protected:
  void SetUp() override { r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519); }

  // The ledger on `port` (0: a free one), its lookups answered after `delay`, listing kAccounts.
  void serve(int port, std::chrono::milliseconds delay) {
    ledger_.emplace(port);
    Reply account = Reply::ok(indexed_account());
    account.delay = delay;
    ledger_->on(query::GET_INDEXED_ACCOUNT.path, account);
    r42::sdk::ListAccountMetadataResponse listing;
    for (std::size_t i = 1; i <= kAccounts; ++i) {
      listing.add_accounts()->set_id(r42::sdk::types::AccountId::from_root(1).new_leaf(i).to_be_string());
    }
    ledger_->on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(listing));
  }

  ProcessResult run(const std::vector<std::string>& args) const {
    return r42_.run(ledger_args(address_, "k.der", args));
  }

  R42 r42_;
  std::optional<FakeLedger> ledger_;
  std::string address_;
};

TEST_F(Restart, OneLookupFindsTheLedgerBack) {
  serve(0, {});
  address_ = ledger_->address();
  const std::vector<std::string> get{"get", "account", kAccountHex, "-f", "json"};
  ProcessResult before = run(get);
  ASSERT_EQ(before.status, 0) << before.err;

  // r42 starts while the ledger is away: its first sendings fail to connect.
  const int port = ledger_->port();
  ledger_.reset();
  const auto back = std::chrono::steady_clock::now() + kAway;
  auto lookup = std::async(std::launch::async, [&] { return run(get); });
  std::this_thread::sleep_until(back);
  serve(port, {});
  ProcessResult r = lookup.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, before.out);
  EXPECT_EQ(ledger_->calls().size(), 1u);
}

// How a long list meets the ledger's restart once a first part of its lookups was answered: the
// ledger reached through a relay that goes as a server process that ends does (its connections
// closed) and comes back on its port, or the gRPC server itself shutting down (the calls it
// serves cancelled) and a new one on its port.
enum class Away { ProcessEnds, ServerShutsDown };

class LongListRestart : public Restart, public ::testing::WithParamInterface<Away> {};

TEST_P(LongListRestart, RidesItOut) {
  const auto delay = std::chrono::milliseconds(20);
  serve(0, delay);
  std::optional<TcpRelay> relay;
  if (GetParam() == Away::ProcessEnds) relay.emplace(ledger_->port());
  address_ = relay ? relay->address() : ledger_->address();
  const int port = relay ? relay->port() : ledger_->port();
  const std::vector<std::string> find{"find", "accounts", "-o", "AQID", "-f", "csv"};
  ProcessResult before = run(find);
  ASSERT_EQ(before.status, 0) << before.err;

  ledger_->clear_calls();
  auto listing = std::async(std::launch::async, [&] { return run(find); });
  ASSERT_TRUE(ledger_->wait_for_calls(kAccounts / 4, std::chrono::seconds(30)));
  const auto back = std::chrono::steady_clock::now() + kAway;
  std::size_t seen = 0;
  if (relay) {
    relay.reset();
    seen = ledger_->calls().size();
  } else {
    ledger_.reset();
  }
  std::this_thread::sleep_until(back);
  if (GetParam() == Away::ProcessEnds) {
    relay.emplace(ledger_->port(), port);
  } else {
    serve(port, delay);
  }
  ProcessResult r = listing.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == before.out) << r.out.size() << " bytes against " << before.out.size();
  EXPECT_GT(ledger_->calls().size(), seen) << "no lookup came back after the restart";
}

// A long list of slow lookups meets the restart of a ledger that its relay reaches (the
// relay going as a server process that ends does, and back on its port). The lookups that failed
// meanwhile go again side by side as soon as the ledger is back: the list takes not much longer
// than the same list without the restart, the outage and the back-offs that span it (sent one at
// a time, they have taken seconds more).
TEST_F(Restart, ALongListOfSlowLookupsCatchesUpAtOnce) {
  serve(0, std::chrono::milliseconds(200));
  std::optional<TcpRelay> relay(std::in_place, ledger_->port());
  address_ = relay->address();
  const int port = relay->port();
  const std::vector<std::string> find{"find", "accounts", "-o", "AQID", "-f", "csv"};
  auto start = std::chrono::steady_clock::now();
  ProcessResult before = run(find);
  const auto undisturbed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(before.status, 0) << before.err;

  ledger_->clear_calls();
  start = std::chrono::steady_clock::now();
  auto listing = std::async(std::launch::async, [&] { return run(find); });
  ASSERT_TRUE(ledger_->wait_for_calls(kAccounts / 4, std::chrono::seconds(30)));
  relay.reset();
  std::this_thread::sleep_for(kAway);
  relay.emplace(ledger_->port(), port);
  ProcessResult r = listing.get();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == before.out) << r.out.size() << " bytes against " << before.out.size();
  EXPECT_LT(took, undisturbed + kAway + std::chrono::milliseconds(2500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms against "
      << std::chrono::duration_cast<std::chrono::milliseconds>(undisturbed).count() << " ms undisturbed";
}

// A ledger that goes for good under a long list: the list fails once its first lookup spent its
// back-offs, having asked each of its channels for a fresh connection about once per back-off
// round, not once for each lookup sent again. Every attempt is counted where the ledger was,
// against the connections that the list had opened (4 as a rule; up to 16 where a busy machine
// wrote the requests so late that the lanes took the ledger for one that limits their streams):
// each may see its own reconnect, four rounds and one reconnect of gRPC's own, where each
// sending of a lookup would bring hundreds.
TEST_F(Restart, ALedgerGoneForGoodMeetsFewConnectionAttempts) {
  serve(0, std::chrono::milliseconds(200));
  std::optional<TcpRelay> relay(std::in_place, ledger_->port());
  address_ = relay->address();
  const int port = relay->port();
  auto listing = std::async(std::launch::async, [&] { return run({"find", "accounts", "-o", "AQID", "-f", "csv"}); });
  ASSERT_TRUE(ledger_->wait_for_calls(kAccounts / 4, std::chrono::seconds(30)));
  const int upstream = ledger_->port();
  const int connections = relay->connections();
  // The connections break first, as when a host goes away, so that no GOAWAY of the ledger's
  // own shutdown reaches the list (its refusals would rightly spread the lookups over more
  // connections, each with attempts of its own).
  relay.reset();
  ledger_.reset();
  // The same port takes every attempt and closes it at once: nothing listens behind it.
  TcpRelay attempts(upstream, port);
  ProcessResult r = listing.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("status: Unavailable"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(gave up after 5 tries: its back-offs were spent)"), std::string::npos) << r.err;
  EXPECT_LE(attempts.connections(), 6 * connections) << connections << " connections before the ledger went";
}

INSTANTIATE_TEST_SUITE_P(Restarts, LongListRestart, ::testing::Values(Away::ProcessEnds, Away::ServerShutsDown),
                         [](const auto& info) {
                           return info.param == Away::ProcessEnds ? "ProcessEnds" : "ServerShutsDown";
                         });

}  // namespace
