// End-to-end runs of long lists through nginx while their lookups meet a short outage: nginx
// answers them 503 or 502 by itself for a few hundred ms, as a front does while its backend
// restarts. Every front rides the outage out, and the lookups that waited it out go again side
// by side rather than one after the other: the accounts of `find accounts` and the account
// details of `find transfers -e` alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_ledger.hpp"
#include "fronted_ledgers.hpp"
#include "r42/testing/nginx.hpp"
#include "r42_process.hpp"

namespace {

using r42::testing::AccessLogEntry;
using r42::testing::FrontedLedgers;
using r42::testing::KeyKind;
using r42::testing::listing_script;
using r42::testing::NginxOptions;
using r42::testing::ProcessResult;
using r42::testing::R42;

constexpr auto kOutage = std::chrono::milliseconds(300);

// A list whose lookups meet the outage: the fake ledger's script (every lookup answered after
// 20 ms), r42's command, and how many lookups it makes.
struct List {
  std::string name;
  std::string (*script)(R42& r42);
  std::vector<std::string> command;
  std::size_t lookups;
};

const List kAccountList{"accounts", [](R42& r42) { return r42::testing::listing_script(r42, 600, 20); },
                        {"find", "accounts", "-o", "AQID", "-f", "csv"}, 600};
const List kTransferList{"transfers", [](R42& r42) { return r42::testing::transfers_script(r42, 100, 20); },
                         {"find", "transfers", "-a", r42::testing::kAccountHex, "-e", "-f", "json"}, 400};

struct Outage {
  List list;
  int status;
};

void PrintTo(const Outage& outage, std::ostream* out) { *out << outage.list.name << ", " << outage.status; }

// The most requests in flight at once among `entries` (each from its start to its end).
std::size_t most_at_once(const std::vector<AccessLogEntry>& entries) {
  std::vector<std::pair<double, int>> edges;
  for (const auto& e : entries) {
    edges.emplace_back(e.ended - e.took, +1);
    edges.emplace_back(e.ended, -1);
  }
  std::sort(edges.begin(), edges.end());  // an end before a start at the same time
  std::size_t most = 0;
  int now = 0;
  for (const auto& [at, change] : edges) {
    now += change;
    most = std::max(most, static_cast<std::size_t>(std::max(now, 0)));
  }
  return most;
}

class LookupOutage : public ::testing::TestWithParam<Outage> {
 protected:
  void SetUp() override {
    r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519);
    NginxOptions options;
    options.outage_status = GetParam().status;
    front_.emplace(r42_, GetParam().list.script(r42_), std::move(options));
  }

  ProcessResult run(const std::vector<std::string>& server) const {
    std::vector<std::string> args = server;
    args.insert(args.end(), {"-k", "k.der"});
    args.insert(args.end(), GetParam().list.command.begin(), GetParam().list.command.end());
    return r42_.run(args);
  }

  // The lines of the front at `port` logged so far.
  std::vector<AccessLogEntry> entries_of(int port) const {
    std::vector<AccessLogEntry> out;
    for (auto& entry : front_->nginx.access_log()) {
      if (entry.port == port) out.push_back(entry);
    }
    return out;
  }

  // The same once `oks` of them are 200s, or after 5 s (nginx writes a line just after its
  // reply has gone, which may trail the client a moment).
  std::vector<AccessLogEntry> entries_of(int port, std::size_t oks) const {
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto entries = entries_of(port);
      auto seen = std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.status == 200; });
      if (static_cast<std::size_t>(seen) >= oks || std::chrono::steady_clock::now() > patience) return entries;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Runs the list through the front at `port` with the lookups' outage on from the start until
  // kOutage after the first lookup met it.
  ProcessResult run_through_outage(const std::vector<std::string>& server, int port) {
    front_->nginx.outage(true);
    auto listing = std::async(std::launch::async, [&] { return run(server); });
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto met = [&] {
      for (const auto& e : entries_of(port)) {
        if (e.status == GetParam().status) return true;
      }
      return false;
    };
    while (!met() && std::chrono::steady_clock::now() < patience &&
           listing.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {
    }
    std::this_thread::sleep_for(kOutage);
    front_->nginx.outage(false);
    return listing.get();
  }

  R42 r42_;
  std::optional<FrontedLedgers> front_;
};

TEST_P(LookupOutage, EveryFrontRidesItOutWithTheLookupsSideBySide) {
  const int outage = GetParam().status;
  const std::size_t lookups = GetParam().list.lookups;
  ProcessResult direct = run({"-s", front_->grpc.address(), "--no-tls"});
  ASSERT_EQ(direct.status, 0) << direct.err;

  const struct {
    const char* name;
    std::vector<std::string> server;
    int port;
  } fronts[] = {{"gRPC", {"-s", front_->nginx.grpc_address()}, front_->nginx.grpc_port()},
                {"REST over HTTP/2", {"--http", "-s", front_->nginx.rest_h2_address()}, front_->nginx.rest_h2_port()},
                {"REST over HTTP/1.1", {"--http", "-s", front_->nginx.rest_h1_address()}, front_->nginx.rest_h1_port()}};
  for (const auto& front : fronts) {
    SCOPED_TRACE(front.name);
    ProcessResult r = run_through_outage(front.server, front.port);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == direct.out) << r.out.size() << " bytes against " << direct.out.size();

    // The listing and every lookup answered once, after lookups answered with the outage's status.
    auto entries = entries_of(front.port, lookups + 1);
    std::vector<AccessLogEntry> answered;
    double outage_over = 0;
    for (const auto& e : entries) {
      if (e.status == outage) outage_over = std::max(outage_over, e.ended);
    }
    ASSERT_GT(outage_over, 0) << "no lookup met the outage";
    std::size_t ok = 0;
    for (const auto& e : entries) {
      if (e.status != 200) continue;
      ++ok;
      if (e.ended - e.took >= outage_over) answered.push_back(e);
    }
    EXPECT_EQ(ok, lookups + 1);

    // The lookups that waited the outage out went again together: of the first 64 that nginx
    // passed on after it, many were under way at once (one after the other, 20 ms each, they
    // would be one or two at a time).
    std::sort(answered.begin(), answered.end(),
              [](const auto& a, const auto& b) { return a.ended - a.took < b.ended - b.took; });
    answered.resize(std::min<std::size_t>(answered.size(), 64));
    EXPECT_GE(most_at_once(answered), 8u);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, LookupOutage,
                         ::testing::Values(Outage{kAccountList, 503}, Outage{kAccountList, 502},
                                           Outage{kTransferList, 503}),
                         [](const auto& info) { return info.param.list.name + "_" + std::to_string(info.param.status); });

}  // namespace
