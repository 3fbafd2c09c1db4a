// End-to-end runs of account lists whose lookups stall while the rest of the list goes on: two
// lookups held apart past a front's time-out, the first lookups after an outage held for longer
// than a lookup's bound, and lookups that waited for a connection for most of their bound when
// their connections are reset. Each list rides its stall out and prints what a run without it
// prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e_ledger.hpp"
#include "fronted_ledgers.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger_process.hpp"
#include "r42/testing/nginx.hpp"
#include "r42/testing/tcp_relay.hpp"
#include "r42_process.hpp"

namespace {

using r42::testing::FakeLedgerProcess;
using r42::testing::FrontedLedgers;
using r42::testing::KeyKind;
using r42::testing::listing_script;
using r42::testing::NginxOptions;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::testing::TcpRelay;
using std::chrono::milliseconds;

const std::vector<std::string> kFind = {"-k", "k.der", "find", "accounts", "-o", "AQID", "-f", "csv"};

class StalledLookups : public ::testing::Test {
 protected:
  void SetUp() override { r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519); }

  ProcessResult find(const std::vector<std::string>& server) const {
    std::vector<std::string> args = server;
    args.insert(args.end(), kFind.begin(), kFind.end());
    return r42_.run(args);
  }

  // What a run straight to the gRPC ledger at `address` prints, once it succeeded.
  std::string listed(const std::string& address) const {
    ProcessResult direct = find({"-s", address, "--no-tls"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_NE(direct.out, "");
    return direct.out;
  }

  static void expect_listed(const ProcessResult& r, const std::string& expected) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes against " << expected.size();
  }

  // The account lookups that `ledger` has seen so far.
  static std::size_t lookups(const FakeLedgerProcess& ledger) {
    const auto calls = ledger.calls();
    return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const auto& call) {
      return call.path == r42::protos::services::query::GET_INDEXED_ACCOUNT.path;
    }));
  }

  R42 r42_;
};

// 300 lookups behind a front that times out after 2 s: the first 256 answered after 1.2 s, the
// next 44 after 0.3 s and any later one after 1.5 s, while the ledger holds the 101st and the
// 300th to arrive 3 s. The front answers each of the two 504 after 2 s, over a second apart and
// with many lookups answered between them; each goes again and is answered.
TEST_F(StalledLookups, TwoLookupsHeldApartPastTheFrontsTimeOutGoAgain) {
  std::vector<int> waits(256, 1200);
  waits.resize(300, 300);
  waits.resize(316, 1500);
  NginxOptions options;
  options.proxy_read_timeout = std::chrono::seconds(2);
  FrontedLedgers front(r42_, listing_script(r42_, 300, waits), options);
  const std::string expected = listed(front.grpc.address());

  const struct {
    const char* name;
    std::vector<std::string> server;
    int port;
    FakeLedgerProcess& ledger;
  } fronts[] = {{"gRPC", {"-s", front.nginx.grpc_address()}, front.nginx.grpc_port(), front.grpc},
                {"REST over HTTP/2", {"--http", "-s", front.nginx.rest_h2_address()}, front.nginx.rest_h2_port(),
                 front.rest}};
  for (const auto& way : fronts) {
    SCOPED_TRACE(way.name);
    way.ledger.command("reset");
    way.ledger.command("hold 3000 at 101 300");
    expect_listed(find(way.server), expected);
    std::size_t timed_out = 0;
    for (const auto& entry : front.nginx.access_log()) timed_out += entry.port == way.port && entry.status == 504;
    EXPECT_EQ(timed_out, 2u) << "the front timed out another number of lookups than the two held";
  }
}

// 1,000 lookups answered after 20 ms; an outage answers them UNAVAILABLE (REST: 503) at once for
// 0.2 s from the first, and the first four to arrive after it are held 12 s, longer than a
// lookup's 10 s. The rest of the list goes on meanwhile and the run ends once the four are
// answered; a lookup that merely waited behind them has spent none of its tries.
TEST_F(StalledLookups, TheFirstLookupsAfterAnOutageHeldPastALookupsBound) {
  r42_.file("script.json", listing_script(r42_, 1000, 20));
  const std::string script = (r42_.dir() / "script.json").native();
  FakeLedgerProcess grpc({"--script", script});
  FakeLedgerProcess rest({"--http", "--script", script});
  const std::string expected = listed(grpc.address());

  const struct {
    const char* name;
    std::vector<std::string> server;
    FakeLedgerProcess& ledger;
  } ways[] = {{"gRPC", {"-s", grpc.address(), "--no-tls"}, grpc},
              {"REST", {"--http", "-s", rest.address(), "--no-tls"}, rest}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::size_t before = lookups(way.ledger);
    way.ledger.command("outage 200 UNAVAILABLE next");
    way.ledger.command("hold 12000 4");
    expect_listed(find(way.server), expected);
    // The lookups that the outage answered went again.
    EXPECT_GT(lookups(way.ledger) - before, 1000u + 4);
  }
}

// 256 lookups over REST's HTTP/1.1, each answered after 3 s, go out 64 at a time on as many
// connections: the last 64 go on the wire some 9 s after the list handed them over. Every
// connection is reset 10.5 s after the first lookup arrived, with those 64 under way on them.
// What counts against their bound is the time since they went on the wire, not the time they
// waited for a connection: they go again and the list completes.
TEST_F(StalledLookups, LookupsThatWaitedForAConnectionRideOutItsReset) {
  r42_.file("script.json", listing_script(r42_, 256, 3000));
  const std::string script = (r42_.dir() / "script.json").native();
  FakeLedgerProcess grpc({"--script", script});
  FakeLedgerProcess rest({"--http", "--script", script});
  TcpRelay relay(rest.port());
  const std::string expected = listed(grpc.address());

  auto listing = std::async(std::launch::async, [&] { return find({"--http", "-s", relay.address(), "--no-tls"}); });
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lookups(rest) == 0 && std::chrono::steady_clock::now() < patience &&
         listing.wait_for(milliseconds(5)) == std::future_status::timeout) {
  }
  ASSERT_GT(lookups(rest), 0u) << "no lookup came";
  const bool under_way = listing.wait_for(milliseconds(10'500)) == std::future_status::timeout;
  relay.cut(TcpRelay::Cut::Reset);
  expect_listed(listing.get(), expected);
  EXPECT_TRUE(under_way) << "the list ended before the reset";
  EXPECT_GT(lookups(rest), 256u) << "no lookup went again after the reset";
}

}  // namespace
