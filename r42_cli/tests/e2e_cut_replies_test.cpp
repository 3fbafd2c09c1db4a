// End-to-end runs over REST whose first connection dies while its reply comes: the built r42
// runs against the fake ledger's REST side behind a relay that passes the first bytes of the
// first connection's reply (inside its header lines, early in its body, late in its body) and
// then closes or resets that connection. A lookup cut so rides it out as one cut before its
// reply began: it goes again and the run prints what it prints without the cut. A write cut so
// is never sent again: its outcome is unknown.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/tcp_relay.hpp"
#include "r42/testing/tls_identity.hpp"
#include "r42_process.hpp"
#include "sdk/api.pb.h"

namespace {

using namespace r42::testing::e2e;
using r42::testing::ProcessResult;
using r42::testing::ReplyMessage;
using r42::testing::TcpRelay;
namespace query = r42::protos::services::query;

// Every reply of a lookup is this long, so that each cut below falls inside it: the listing's,
// five accounts, and each account's.
constexpr std::size_t kReplyBytes = 24000;

// The fake ledger's REST side, plain or over TLS, behind the relay.
class RelayedLedger {
 public:
  RelayedLedger(R42& r42, bool tls) : tls_(tls) {
    if (tls) {
      std::filesystem::create_directory(r42.dir() / "tls");
      identity_.emplace(r42::testing::TlsIdentity::create_with_ca(r42.dir() / "tls"));
      ledger_.emplace(FakeLedger::Interface::Http, *identity_);
      r42.env("SSL_CERT_FILE", identity_->ca_file.native());
    } else {
      ledger_.emplace(FakeLedger::Interface::Http);
    }
    relay_.emplace(ledger_->port());
  }

  FakeLedger& ledger() { return *ledger_; }
  TcpRelay& relay() { return *relay_; }

  Args args(const Args& command) const {
    Args all = {"--http", "-s", relay_->address(), "-k", "k.der"};
    if (!tls_) all.push_back("--no-tls");
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  std::size_t calls(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& call : ledger_->calls()) n += call.path == path ? 1 : 0;
    return n;
  }

 private:
  bool tls_;
  std::optional<r42::testing::TlsIdentity> identity_;
  std::optional<FakeLedger> ledger_;
  std::optional<TcpRelay> relay_;
};

struct Command {
  const char* name;
  Args args;
  std::string_view path;  // the lookup that the first connection carries
};

const Command kCommands[] = {
    {"find accounts", {"find", "accounts", "-o", "AQID"}, query::LIST_ACCOUNT_METADATA.path},
    {"get account", {"get", "account", r42::testing::kAccountHex}, query::GET_INDEXED_ACCOUNT.path},
};

void serve_lookups(FakeLedger& ledger) {
  r42::sdk::ListAccountMetadataResponse listing;
  for (std::uint32_t i = 1; i <= 5; ++i) {
    listing.add_accounts()->set_id(r42::sdk::types::AccountId::from_root(1).new_leaf(i).to_be_string());
  }
  ledger.on(query::LIST_ACCOUNT_METADATA.path,
            Reply::ok(ReplyMessage(r42::testing::padded_encoding(listing, kReplyBytes))));
  ledger.on(query::GET_INDEXED_ACCOUNT.path,
            Reply::ok(ReplyMessage(r42::testing::padded_encoding(r42::testing::indexed_account(), kReplyBytes))));
}

TEST(CutReplies, ALookupWhoseReplyIsCutGoesAgainAndPrintsWhatAnUncutRunPrints) {
  struct Cut {
    const char* name;
    bool tls;
    std::size_t after;  // bytes of the first connection's reply passed before the cut
  };
  // Plain HTTP/1.1: the reply's header lines are about a hundred bytes, its body follows. Over
  // TLS the count starts with the server's hand-shake (a few KiB): the cut falls late in the
  // reply's body.
  const Cut cuts[] = {{"plain, in the header lines", false, 20},
                      {"plain, early in the body", false, 2000},
                      {"plain, late in the body", false, 19000},
                      {"TLS, late in the body", true, 19000}};
  const std::pair<TcpRelay::Cut, const char*> hows[] = {{TcpRelay::Cut::Close, "closed"},
                                                        {TcpRelay::Cut::Reset, "reset"}};
  for (const auto& command : kCommands) {
    for (bool tls : {false, true}) {
      std::optional<ProcessResult> uncut;
      for (const auto& cut : cuts) {
        if (cut.tls != tls) continue;
        for (const auto& [how, how_name] : hows) {
          SCOPED_TRACE(std::string(command.name) + ", " + cut.name + ", " + how_name);
          R42 r42;
          r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
          RelayedLedger setup(r42, tls);
          serve_lookups(setup.ledger());
          if (!uncut) {
            uncut = r42.run(setup.args(command.args));
            ASSERT_EQ(uncut->status, 0) << uncut->err;
            ASSERT_EQ(setup.calls(command.path), 1u);
          }
          const std::size_t before = setup.calls(command.path);
          setup.relay().cut_reply(cut.after, how);
          auto ran = r42.run(setup.args(command.args));
          EXPECT_EQ(ran.status, 0) << ran.err;
          EXPECT_EQ(ran.out, uncut->out);
          EXPECT_EQ(ran.err, uncut->err);
          // The cut one and the one that was answered.
          EXPECT_EQ(setup.calls(command.path) - before, 2u);
        }
      }
    }
  }
}

// A write whose reply broke off may have been applied: it is not sent again, and the run says
// its outcome is unknown.
TEST(CutReplies, AWriteWhoseReplyIsCutSaysItsOutcomeIsUnknown) {
  const std::string kUnknownOutcome =
      "the outcome of the write is unknown: the request was sent, but the connection failed or the time ran "
      "out before the whole reply came, so the write may or may not have been applied (";
  for (std::size_t after : {std::size_t{20}, std::size_t{2000}}) {
    for (auto how : {TcpRelay::Cut::Close, TcpRelay::Cut::Reset}) {
      SCOPED_TRACE(std::to_string(after) + (how == TcpRelay::Cut::Close ? " bytes, closed" : " bytes, reset"));
      R42 r42;
      r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
      RelayedLedger setup(r42, false);
      transaction::TransactionResponse response;
      response.set_tx_id(3);
      response.set_account_created(r42::sdk::types::AccountId::from_str(r42::testing::kAccountHex).to_be_string());
      setup.ledger().on(tx::CREATE_TRANSACTION.path,
                        Reply::ok(ReplyMessage(r42::testing::padded_encoding(response, 4000))));
      setup.relay().cut_reply(after, how);
      auto ran = r42.run(setup.args({"create", "account", "--code", "USD", "-d", "2"}));
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_EQ(ran.out, "");
      EXPECT_NE(ran.err.find(kUnknownOutcome), std::string::npos) << ran.err;
      EXPECT_EQ(setup.calls(tx::CREATE_TRANSACTION.path), 1u);
    }
  }
}

}  // namespace
