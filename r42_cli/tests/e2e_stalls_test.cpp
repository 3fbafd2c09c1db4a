// End-to-end runs of account lists whose lookups stall while the rest of the list goes on: two
// lookups held apart past a front's time-out, the first lookups after an outage held for longer
// than a lookup's bound, lookups that waited for a connection for most of their bound when
// their connections are reset, and lookups that waited for one past their bound when the ledger
// refuses connections for a moment. Each list rides its stall out and prints what a run without
// it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

  // Whether `ledger` has seen `count` account lookups, waiting for them while `listing` runs,
  // until `patience` at the latest.
  static bool arrived(const FakeLedgerProcess& ledger, const std::future<ProcessResult>& listing, std::size_t count,
                      std::chrono::steady_clock::time_point patience) {
    while (lookups(ledger) < count && std::chrono::steady_clock::now() < patience &&
           listing.wait_for(milliseconds(5)) == std::future_status::timeout) {
    }
    return lookups(ledger) >= count;
  }

  // The requests of the account lookups that `ledger` has seen after its first `skip`, in the
  // order they arrived: the payloads of their envelopes, which name the account.
  static std::vector<std::string> lookups_asked(const FakeLedgerProcess& ledger, std::size_t skip) {
    std::vector<std::string> asked;
    for (const auto& call : ledger.calls()) {
      if (call.path != r42::protos::services::query::GET_INDEXED_ACCOUNT.path) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      std::string payloads;
      for (const auto& payload : call.payloads) payloads += payload + ' ';
      asked.push_back(payloads);
    }
    return asked;
  }

  // The connection attempts that failed so far (a refused connect among them), every process's
  // on this machine, so that others can only add to what a test counts: Linux's count in
  // /proc/net/snmp.
  static std::uint64_t failed_connects() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && names.rfind("Tcp:", 0) != 0) {
    }
    std::getline(snmp, values);
    std::istringstream name_words(names), value_words(values);
    std::string name, value;
    while (name_words >> name && value_words >> value) {
      if (name == "AttemptFails") return std::stoull(value);
    }
    ADD_FAILURE() << "no AttemptFails in /proc/net/snmp";
    return 0;
  }

  R42 r42_;
};

// 300 lookups behind a front that times out after 6 s, each answered far within it: the first
// 256 to arrive after 2 s, every later one after 3 s. They go 256 at a time. The ledger holds
// the 256th and the 257th to arrive 10 s, past the front's time-out: the 256th went with the
// first 256, and the 257th 2 s later, once the first 256 were answered, while the 256th still
// waited. The front answers the first 504 at 6 s and the second at 8 s, with nothing answered
// between them (the 256th's second try waits 3 s): the second try went before the first
// time-out came, so it says nothing of what the server does with what it is sent after that.
// Each goes again and is answered, and the list prints what it prints undisturbed.
TEST_F(StalledLookups, TwoLookupsHeldApartPastTheFrontsTimeOutGoAgain) {
  constexpr std::size_t kBatch = 256;  // the lookups of a list in flight at once
  constexpr std::size_t kHeld[] = {kBatch, kBatch + 1};
  std::vector<int> waits(kBatch, 2000);
  waits.resize(kBatch + 300, 3000);
  NginxOptions options;
  options.proxy_read_timeout = std::chrono::seconds(6);
  options.http2_max_concurrent_streams = 512;  // the first 256 go at once over either front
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
    const std::size_t before = lookups(way.ledger);
    way.ledger.command("reset");
    way.ledger.command("hold 10000 at " + std::to_string(kHeld[0]) + " " + std::to_string(kHeld[1]));
    expect_listed(find(way.server), expected);

    // Each held lookup came again after the front timed it out. Lookups are told by their
    // requests (the account each asks for); those that arrive together may be recorded in
    // another order than the ledger counted them, so a held one is told by its batch: the first
    // 256 to arrive, or those that arrived after them.
    std::map<std::string, std::pair<std::size_t, int>> seen;  // by request: where it first came (from 1), how often
    const std::vector<std::string> asked = lookups_asked(way.ledger, before);
    for (std::size_t i = 0; i < asked.size(); ++i) ++seen.try_emplace(asked[i], i + 1, 0).first->second.second;
    std::vector<std::size_t> again;  // where each lookup that came more than once first came
    for (const auto& [request, came] : seen) {
      if (came.second > 1) again.push_back(came.first);
    }
    for (std::size_t held : kHeld) {
      EXPECT_TRUE(std::any_of(again.begin(), again.end(),
                              [&](std::size_t first) { return (first - 1) / kBatch == (held - 1) / kBatch; }))
          << "no lookup of the batch of the " << held << "th came again";
    }
    std::size_t timed_out = 0;
    for (const auto& entry : front.nginx.access_log()) timed_out += entry.port == way.port && entry.status == 504;
    EXPECT_GE(timed_out, std::size(kHeld)) << "the front timed out fewer lookups than the ones held";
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
  arrived(rest, listing, 1, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ASSERT_GT(lookups(rest), 0u) << "no lookup came";
  const bool under_way = listing.wait_for(milliseconds(10'500)) == std::future_status::timeout;
  relay.cut(TcpRelay::Cut::Reset);
  expect_listed(listing.get(), expected);
  EXPECT_TRUE(under_way) << "the list ended before the reset";
  EXPECT_GT(lookups(rest), 256u) << "no lookup went again after the reset";
}

// 300 lookups over REST's HTTP/1.1 straight to the ledger, each answered after 4 s: they go 64
// at a time on as many connections, the fourth 64 only some 12 s after the list handed them over.
// 10.5 s after the first lookup arrived, with the third 64 under way, the ledger goes for a
// moment: its port closes, every connection is reset, and it is back on its port 0.3 s later.
// The fourth 64, which have waited for a connection for more than 10 s, meet a refused connect
// as their first try: what counts against their bound starts when they stopped waiting, so the
// refusal backs off and goes again like any other, and the list completes.
TEST_F(StalledLookups, LookupsThatWaitedPastTheirBoundForAConnectionRideOutARefusedConnect) {
  r42_.file("quick.json", listing_script(r42_, 300));
  r42_.file("script.json", listing_script(r42_, 300, 4000));
  FakeLedgerProcess quick({"--script", (r42_.dir() / "quick.json").native()});
  FakeLedgerProcess rest({"--http", "--script", (r42_.dir() / "script.json").native()});
  std::optional<TcpRelay> relay(std::in_place, rest.port());
  const int port = relay->port();
  const std::string address = relay->address();
  const std::string expected = listed(quick.address());

  auto listing = std::async(std::launch::async, [&] { return find({"--http", "-s", address, "--no-tls"}); });
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  ASSERT_TRUE(arrived(rest, listing, 1, patience)) << "no lookup came";
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(arrived(rest, listing, 129, patience)) << "the third 64 did not come";
  std::this_thread::sleep_until(first + milliseconds(10'500));

  const std::uint64_t refused_before = failed_connects();
  relay->close_port();
  relay->cut(TcpRelay::Cut::Reset);
  const std::size_t at_cut = lookups(rest);
  relay.reset();
  // Away 0.3 s, or until the waiting lookups met their refusals, but less than the back-offs a
  // lookup may spend (0.75 s at the least).
  const auto away = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(milliseconds(300));
  while (failed_connects() - refused_before < 64 && std::chrono::steady_clock::now() - away < milliseconds(600)) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  const std::uint64_t refused = failed_connects() - refused_before;
  relay.emplace(rest.port(), port);

  expect_listed(listing.get(), expected);
  // None of the fourth 64 had reached the ledger by then, and they met the refusals once their
  // connections' slots were free.
  EXPECT_LE(at_cut, 192u) << "the fourth 64 had gone on the wire before the ledger went";
  EXPECT_GE(refused, 64u) << "the lookups that waited for a connection met no refused connect";
  EXPECT_GT(lookups(rest), at_cut) << "no lookup came after the ledger was back";
}

}  // namespace
