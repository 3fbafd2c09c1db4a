// End-to-end tests of writes over REST whose connection dies once the server has them: the
// built r42 runs against the fake ledger's REST side behind a relay that cuts every connection
// (with a FIN or a reset) when a given write arrives, and the write is never sent a second
// time: the run fails saying that its outcome is unknown. Over plain HTTP/1.1, over TLS with
// HTTP/1.1, and over HTTP/2 through nginx.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/nginx.hpp"
#include "r42/testing/tcp_relay.hpp"
#include "r42/testing/tls_identity.hpp"
#include "r42_process.hpp"

namespace {

using namespace r42::testing::e2e;
using r42::testing::LedgerCall;
using r42::testing::TcpRelay;
namespace query = r42::protos::services::query;

const std::string kNew = "01800002000000000000000000000002";
const std::string kKnown = "ca923456000000000000000000000002";
const std::string kUnknownOutcome =
    "the outcome of the write is unknown: the request was sent, but the connection failed or the time ran "
    "out before the whole reply came, so the write may or may not have been applied (";

enum class Front { Plain, TlsHttp1, Http2 };

// The fake ledger, reached through the relay: directly (plain or TLS) or through nginx's HTTP/2
// front. The write numbered `cut_at` makes the relay cut every connection before it is answered.
class RelayedLedger {
 public:
  RelayedLedger(R42& r42, Front front, int cut_at, TcpRelay::Cut how) : front_(front) {
    if (front == Front::TlsHttp1) {
      std::filesystem::create_directory(r42.dir() / "tls");
      tls_.emplace(r42::testing::TlsIdentity::create_with_ca(r42.dir() / "tls"));
      ledger_.emplace(FakeLedger::Interface::Http, *tls_);
      r42.env("SSL_CERT_FILE", tls_->ca_file.native());
    } else {
      ledger_.emplace(FakeLedger::Interface::Http);
    }
    int port = ledger_->port();
    if (front == Front::Http2) {
      r42::testing::NginxOptions options;
      options.http_upstream = ledger_->address();
      nginx_.emplace(options);
      r42.env("SSL_CERT_FILE", nginx_->ca_file().native());
      port = nginx_->rest_h2_port();
    }
    relay_.emplace(port);
    ledger_->on(query::GET_INDEXED_ACCOUNT.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no account"));
    ledger_->on(tx::CREATE_TRANSACTION.path, [this, cut_at, how](const LedgerCall&) {
      if (++writes_ == cut_at) relay_->cut(how);
      transaction::TransactionResponse response;
      response.set_tx_id(3);
      response.set_account_created(r42::sdk::types::AccountId::from_str(kNew).to_be_string());
      return Reply::ok(response);
    });
  }

  // The ledger goes first: it joins its threads, so that none is still inside the relay's cut()
  // (which returns only after r42 has seen the connection end) once the relay goes.
  ~RelayedLedger() { ledger_.reset(); }

  Args args(const Args& command) const {
    Args all = {"--http", "-s", relay_->address(), "-k", "k.der"};
    if (front_ == Front::Plain) all.push_back("--no-tls");
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // The writes the ledger received.
  std::size_t writes() const {
    std::size_t n = 0;
    for (const auto& call : ledger_->calls()) n += call.path == tx::CREATE_TRANSACTION.path ? 1 : 0;
    return n;
  }

 private:
  Front front_;
  std::optional<r42::testing::TlsIdentity> tls_;
  std::optional<FakeLedger> ledger_;
  std::optional<r42::testing::Nginx> nginx_;
  std::optional<TcpRelay> relay_;
  std::atomic<int> writes_{0};
};

TEST(RestWrites, AWriteWhoseConnectionDiesIsNotSentAgain) {
  struct Case {
    const char* name;
    Args command;
    int cut_at;  // the write whose connection dies
    TcpRelay::Cut how;
    std::string out;  // what was made before it
  };
  const Case cases[] = {
      // The account is made; the write of its document goes on the connection kept from it.
      {"the second of two writes, closed", {"create", "account", "--code", "USD", "-d", "2", "--public-name", "P"}, 2,
       TcpRelay::Cut::Close, kNew + "\n"},
      {"the second of two writes, reset", {"create", "account", "--code", "USD", "-d", "2", "--public-name", "P"}, 2,
       TcpRelay::Cut::Reset, kNew + "\n"},
      // The lookup finds no account; the write goes on the connection kept from it.
      {"a write after a lookup, reset", {"create", "account", "--id", kKnown, "--code", "USD", "-d", "2"}, 1,
       TcpRelay::Cut::Reset, ""},
  };
  const std::pair<Front, const char*> fronts[] = {
      {Front::Plain, "plain HTTP/1.1"}, {Front::TlsHttp1, "TLS, HTTP/1.1"}, {Front::Http2, "HTTP/2 through nginx"}};
  for (const auto& [front, front_name] : fronts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " over " + front_name);
      R42 r42;
      r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
      RelayedLedger setup(r42, front, c.cut_at, c.how);
      auto ran = r42.run(setup.args(c.command));
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_EQ(ran.out, c.out);
      EXPECT_NE(ran.err.find(kUnknownOutcome), std::string::npos) << ran.err;
      EXPECT_EQ(setup.writes(), static_cast<std::size_t>(c.cut_at));
    }
  }
}

}  // namespace
