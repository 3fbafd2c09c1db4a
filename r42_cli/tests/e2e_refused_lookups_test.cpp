// End-to-end runs of r42 against an HTTP/2 server that serves no lookup (or all but one): one
// that refuses every request unprocessed, and one that closes the connection under each. However many layers lie
// beneath the lookups (libcurl's own resends, gRPC's retries), the server sees each lookup only
// as often as the lookups' resend rule sends it, and the run ends with the failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/testing/refusing_server.hpp"
#include "sdk/api.pb.h"

namespace {

using r42::testing::KeyKind;
using r42::testing::ProcessResult;
using r42::testing::R42;
using r42::testing::RefusingServer;

// The most times the resend rule sends one lookup: once, eight times more while it is refused
// unprocessed, four times more after back-offs.
constexpr std::size_t kMostSendings = 13;

struct Transport {
  const char* name;
  std::vector<std::string> options;  // before the server's address
};
const Transport kTransports[] = {{"gRPC", {}}, {"REST", {"--http"}}};

// The id of the i-th account of a listing.
std::string account(std::uint32_t i) { return r42::sdk::types::AccountId::from_root(1).new_leaf(i).to_be_string(); }

// A listing of `count` accounts (five unless said), which the server answers before it serves
// nothing more.
std::string listing(std::uint32_t count = 5) {
  r42::sdk::ListAccountMetadataResponse listing;
  for (std::uint32_t i = 1; i <= count; ++i) listing.add_accounts()->set_id(account(i));
  return listing.SerializeAsString();
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  bool listing;  // the server answers the first request with the listing
};
const Command kCommands[] = {
    {"get account", {"get", "account", r42::testing::kAccountHex}, false},
    {"find accounts", {"find", "accounts", "-o", "AQID"}, true},
};

ProcessResult run(R42& r42, const RefusingServer& server, const Transport& transport, const Command& command) {
  r42.env("SSL_CERT_FILE", server.ca_file().native());
  std::vector<std::string> args = transport.options;
  args.insert(args.end(), {"-s", server.address(), "-k", "k.der"});
  args.insert(args.end(), command.args.begin(), command.args.end());
  return r42.run(args);
}

// The run failed, printing nothing, with the error of a refused stream.
void expect_failed_on_the_refusal(const ProcessResult& r, const Transport& transport) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.find(transport.options.empty() ? "RST_STREAM with error code 7"
                                                    : "the server refused the request unprocessed (HTTP/2 "
                                                      "REFUSED_STREAM)") != std::string::npos)
      << r.err;
}

class RefusedLookups : public ::testing::Test {
 protected:
  void SetUp() override { r42::testing::write_key_file(r42_.dir() / "k.der", KeyKind::Ed25519); }
  R42 r42_;
};

// Every stream refused with REFUSED_STREAM: the rule sends each lookup again, at once and then
// after back-offs, and no more than its bound.
TEST_F(RefusedLookups, AServerThatRefusesEveryStreamSeesEachLookupAtMostAsOftenAsTheRuleSends) {
  for (const auto& transport : kTransports) {
    for (const auto& command : kCommands) {
      SCOPED_TRACE(std::string(transport.name) + ", " + command.name);
      RefusingServer::Options options;
      if (command.listing) options.first_reply = listing();
      RefusingServer server(options);
      ProcessResult r = run(r42_, server, transport, command);
      expect_failed_on_the_refusal(r, transport);
      EXPECT_LE(server.most_of_one(), kMostSendings);
      EXPECT_GT(server.most_of_one(), 1u);
    }
  }
}

// A server that answers every lookup of a long list but one, which it refuses every time: that
// one goes at once and then after back-offs, as often as the rule says and no more, however many
// others are answered meanwhile, and the list fails naming the refusal.
TEST_F(RefusedLookups, ALookupRefusedEveryTimeFailsTheListAfterThirteenSendings) {
  constexpr std::uint32_t kAccounts = 1000;
  const std::string refused = account(3);
  const std::string answer = r42::testing::indexed_account().SerializeAsString();
  for (const auto& transport : kTransports) {
    SCOPED_TRACE(transport.name);
    RefusingServer::Options options;
    options.first_reply = listing(kAccounts);
    options.reply = [&](std::string_view body) -> std::optional<std::string> {
      if (body.find(refused) != std::string_view::npos) return std::nullopt;
      return answer;
    };
    RefusingServer server(options);
    ProcessResult r = run(r42_, server, transport, {"find accounts", {"find", "accounts", "-o", "AQID"}, true});
    expect_failed_on_the_refusal(r, transport);
    EXPECT_EQ(server.most_of_one(), kMostSendings);
  }
}

// A connection that dies after a lookup went out may have been ended by the lookup: it goes
// again only after a back-off, never at once.
TEST_F(RefusedLookups, ALookupWhoseConnectionDiedGoesAgainOnlyAfterABackOff) {
  for (const auto& transport : kTransports) {
    for (const auto& command : kCommands) {
      SCOPED_TRACE(std::string(transport.name) + ", " + command.name);
      RefusingServer::Options options;
      options.answer = RefusingServer::Answer::Close;
      if (command.listing) options.first_reply = listing();
      RefusingServer server(options);
      ProcessResult r = run(r42_, server, transport, command);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      for (const auto& times : server.sendings()) {
        // The first back-off is at least half of 100 ms.
        for (std::size_t i = 1; i < times.size(); ++i) {
          EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(45)) << "sending " << i + 1;
        }
        EXPECT_LE(times.size(), kMostSendings);
      }
      EXPECT_GT(server.most_of_one(), 1u);
    }
  }
}

// A front whose backend went away resets the streams in flight with INTERNAL_ERROR: a lookup
// whose stream was reset so goes again after a back-off, and the list is whole.
TEST_F(RefusedLookups, ALookupWhoseStreamWasResetGoesAgainAndTheListSucceeds) {
  constexpr std::uint32_t kAccounts = 20;
  const std::string answer = r42::testing::indexed_account().SerializeAsString();
  for (const auto& transport : kTransports) {
    SCOPED_TRACE(transport.name);
    std::mutex mutex;
    std::set<std::string> reset;  // the bodies reset once
    RefusingServer::Options options;
    options.answer = RefusingServer::Answer::Reset;
    options.reset_code = 2;
    options.first_reply = listing(kAccounts);
    options.reply = [&](std::string_view body) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      if (reset.insert(std::string(body)).second) return std::nullopt;
      return answer;
    };
    RefusingServer server(options);
    ProcessResult r = run(r42_, server, transport, {"find accounts", {"find", "accounts", "-o", "AQID"}, true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server.sendings().size(), kAccounts + 1);
    for (const auto& times : server.sendings()) EXPECT_LE(times.size(), 2u);
    EXPECT_EQ(server.most_of_one(), 2u);
  }
}

// A REST write whose stream the server refused unprocessed never reached it: libcurl sends it
// again on a fresh connection, six sendings in all, and when the refusals go on the write keeps
// the refusal as its error rather than saying that its outcome is unknown.
TEST_F(RefusedLookups, ARestWriteWhoseStreamWasRefusedKeepsTheRefusal) {
  RefusingServer server;
  ProcessResult r =
      run(r42_, server, kTransports[1], {"create account", {"create", "account", "--code", "USD", "-d", "2"}, false});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Connection died"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("outcome of the write"), std::string::npos) << r.err;
  EXPECT_EQ(server.requests(), 6u);
  EXPECT_EQ(server.connections(), 6u);
}

}  // namespace
