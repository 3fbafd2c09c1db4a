// End-to-end tests of writes whose outcome is unknown, over gRPC and over REST: the built r42
// submits a transfer to the fake ledger, and once the ledger has the write, the connection that
// carried it is cut by a relay (reset or closed), or nginx before the ledger answers for it (502
// when its own connection to the ledger is cut, 504 when the ledger keeps it waiting). The run
// fails with exit status 1 saying that the outcome of the write is unknown, and the ledger got
// the write exactly once. A write that never left keeps the error it had.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e_ledger.hpp"
#include "r42/protos/services.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/nginx.hpp"
#include "r42/testing/tcp_relay.hpp"
#include "r42_process.hpp"

namespace {

using namespace r42::testing::e2e;
using r42::testing::LedgerCall;
using r42::testing::ReplyMessage;
using r42::testing::TcpRelay;
namespace query = r42::protos::services::query;

const std::string kFrom = "ca923456000000000000000000000002";
const std::string kTo = "01800002000000000000000000000002";
const Args kTransfer = {"create", "transfer", "-f", kFrom, "-t", kTo, "-a", "100"};

const std::string kUnknownOutcome =
    "the outcome of the write is unknown: the request was sent, but the connection failed or the time ran "
    "out before the whole reply came, so the write may or may not have been applied (";
const std::string kUnreadable =
    "the outcome of the write is unknown: the request was sent and answered, but the reply cannot be read, so the "
    "write may or may not have been applied (";

enum class Transport { Grpc, Rest };
// The account the transfer is made from.
void serve_from_account(FakeLedger& ledger) {
  transaction::IndexedAccount from;
  from.set_id(r42::sdk::types::AccountId::from_str(kFrom).to_be_string());
  from.set_balance(1000);
  from.mutable_instrument()->set_code("USD");
  from.mutable_instrument()->set_decimal_places(2);
  ledger.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(from));
}

std::size_t writes_of(const FakeLedger& ledger) {
  std::size_t n = 0;
  for (const auto& call : ledger.calls()) n += call.path == tx::CREATE_TRANSACTION.path ? 1 : 0;
  return n;
}

// What happens to the write once the ledger has it.
enum class Fault {
  Reset,         // the relay between r42 (or nginx) and the ledger resets both connections
  Close,         // the same, closed
  GatewayReset,  // nginx stands before the relay, which resets its connection: nginx answers 502
  GatewayWait,   // nginx stands before the ledger, which answers after nginx's read time-out: 504
};

// The fake ledger of the transport, reached directly through the relay, or through nginx (over
// TLS; HTTP/2, or HTTP/1.1 with `http1`) in front of the relay.
class Ledger {
 public:
  Ledger(R42& r42, Transport transport, Fault fault, bool http1 = false)
      : transport_(transport),
        ledger_(transport == Transport::Grpc ? FakeLedger::Interface::Grpc : FakeLedger::Interface::Http) {
    relay_.emplace(ledger_.port());
    serve_from_account(ledger_);
    ledger_.on(tx::CREATE_TRANSACTION.path, [this, fault](const LedgerCall&) {
      transaction::TransactionResponse response;
      response.set_tx_id(7);
      Reply reply = Reply::ok(response);
      if (fault == Fault::GatewayWait) {
        reply.delay = std::chrono::seconds(3);
      } else {
        relay_->cut(fault == Fault::Close ? TcpRelay::Cut::Close : TcpRelay::Cut::Reset);
      }
      return reply;
    });
    address_ = relay_->address();
    if (fault == Fault::GatewayReset || fault == Fault::GatewayWait) {
      r42::testing::NginxOptions options;
      std::string upstream = fault == Fault::GatewayWait ? ledger_.address() : relay_->address();
      (transport == Transport::Grpc ? options.grpc_upstream : options.http_upstream) = upstream;
      options.proxy_read_timeout = std::chrono::seconds(1);
      nginx_.emplace(options);
      r42.env("SSL_CERT_FILE", nginx_->ca_file().native());
      address_ = transport == Transport::Grpc ? nginx_->grpc_address()
                 : http1                      ? nginx_->rest_h1_address()
                                              : nginx_->rest_h2_address();
    }
  }

  Args args(const Args& command) const {
    Args all = {"-s", address_, "-k", "k.der"};
    if (transport_ == Transport::Rest) all.push_back("--http");
    if (!nginx_) all.push_back("--no-tls");
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  std::size_t writes() const { return writes_of(ledger_); }

 private:
  Transport transport_;
  // The relay goes after the ledger, which joins its threads: none is still inside the relay's
  // cut() (which returns only after r42 has seen the connection end) once the relay goes.
  std::optional<TcpRelay> relay_;
  FakeLedger ledger_;
  std::optional<r42::testing::Nginx> nginx_;
  std::string address_;
};

TEST(WriteOutcome, AWriteThatMayHaveBeenAppliedSaysItsOutcomeIsUnknown) {
  // A broken connection's own words vary with the moment it breaks ("Socket closed", "recvmsg:
  // Connection reset by peer", ...); a gateway's do not.
  const std::string kBroken = "status: Unavailable, message: \"";
  struct Case {
    const char* name;
    Transport transport;
    Fault fault;
    bool http1;
    std::string cause;  // how the cause in parentheses begins
  };
  const Case cases[] = {
      {"gRPC, reset after the ledger got it", Transport::Grpc, Fault::Reset, false, kBroken},
      {"gRPC, closed after the ledger read it", Transport::Grpc, Fault::Close, false, kBroken},
      {"gRPC through nginx, 502", Transport::Grpc, Fault::GatewayReset, false,
       "status: Unavailable, message: \"Received http2 header with status: 502\")\n"},
      {"REST through nginx over HTTP/2, 502", Transport::Rest, Fault::GatewayReset, false,
       "a gateway answered 502 Bad Gateway in place of the server)\n"},
      {"REST through nginx over HTTP/1.1, 504", Transport::Rest, Fault::GatewayWait, true,
       "a gateway answered 504 Gateway Timeout in place of the server)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    R42 r42;
    r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
    Ledger ledger(r42, c.transport, c.fault, c.http1);
    auto ran = r42.run(ledger.args(kTransfer));
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    // The first line says it, on either transport: over gRPC the sentence itself, over REST
    // after the URL.
    std::string first = ran.err.substr(0, ran.err.find('\n') + 1);
    EXPECT_NE(first.find(kUnknownOutcome + c.cause), std::string::npos) << ran.err;
    EXPECT_EQ(first.rfind("Error: ", 0), 0u) << ran.err;
    EXPECT_EQ(ledger.writes(), 1u);
  }
}

// The gRPC form in full: the sentence with the status's code and message, then the status as
// its cause.
TEST(WriteOutcome, OverGrpcTheStatusIsTheCause) {
  R42 r42;
  r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
  Ledger ledger(r42, Transport::Grpc, Fault::GatewayReset);
  auto ran = r42.run(ledger.args(kTransfer));
  EXPECT_EQ(ran.status, 1);
  const std::string status = "status: Unavailable, message: \"Received http2 header with status: 502\"";
  const std::string head = "Error: " + kUnknownOutcome + status + ")\n\nCaused by:\n    " + status + ", details: ";
  EXPECT_EQ(ran.err.substr(0, head.size()), head) << ran.err;
}

// The ledger had the write and answered it, but r42 cannot take the reply: over gRPC OK without
// a message, on either transport bytes that do not decode or more than 4 MiB of them. The ledger
// most likely applied it, so the run says that the reply came but cannot be read, with the
// reply's failure as the cause.
TEST(WriteOutcome, AWriteWhoseAnswerCannotBeReadSaysItsOutcomeIsUnknown) {
  const std::string undecodable("\x08", 1);
  const std::string too_large = r42::testing::padded_encoding(transaction::TransactionResponse(), (4u << 20) + 1);
  const std::string grpc_details = ", details: [], metadata: MetadataMap { headers: {} }\n";
  const std::string missing = "status: Internal, message: \"Missing response message.\"";
  const std::string rest_undecodable = "failed to decode Protobuf message: TransactionResponse.tx_id: invalid varint";
  const std::string grpc_undecodable = "status: Internal, message: \"" + rest_undecodable + "\"";
  const std::string grpc_too_large =
      "status: OutOfRange, message: \"reply message of 4194305 bytes is over the limit of 4194304 bytes\"";
  const std::string rest_too_large = "request or response body error for url (<url>): the reply is larger than 4 MiB";
  struct Case {
    const char* name;
    Transport transport;
    Reply reply;
    // The error after "Error: " and the sentence; over REST, "<url>" stands for the write's URL.
    std::string err;
  };
  const Case cases[] = {
      {"gRPC, OK without a message", Transport::Grpc, Reply{},
       missing + ")\n\nCaused by:\n    " + missing + grpc_details},
      {"gRPC, bytes that do not decode", Transport::Grpc, Reply::ok(ReplyMessage(undecodable)),
       grpc_undecodable + ")\n\nCaused by:\n    " + grpc_undecodable + grpc_details},
      {"gRPC, a message over 4 MiB", Transport::Grpc, Reply::ok(ReplyMessage(too_large)),
       grpc_too_large + ")\n\nCaused by:\n    " + grpc_too_large + grpc_details},
      {"REST, bytes that do not decode", Transport::Rest, Reply::ok(ReplyMessage(undecodable)),
       rest_undecodable + ")\n\nCaused by:\n    " + rest_undecodable + "\n"},
      {"REST, a body over 4 MiB", Transport::Rest, Reply::ok(ReplyMessage(too_large)),
       rest_too_large + ")\n\nCaused by:\n    0: " + rest_too_large + "\n    1: the reply is larger than 4 MiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    R42 r42;
    r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
    FakeLedger ledger(c.transport == Transport::Grpc ? FakeLedger::Interface::Grpc : FakeLedger::Interface::Http);
    serve_from_account(ledger);
    ledger.on(tx::CREATE_TRANSACTION.path, c.reply);
    Args args = {"-s", ledger.address(), "--no-tls", "-k", "k.der"};
    if (c.transport == Transport::Rest) args.push_back("--http");
    args.insert(args.end(), kTransfer.begin(), kTransfer.end());
    auto ran = r42.run(args);
    std::string err = c.err;
    const std::string url = "http://" + ledger.address() + "/ledger/api/v1/transaction";
    for (auto at = err.find("<url>"); at != std::string::npos; at = err.find("<url>")) err.replace(at, 5, url);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "Error: " + kUnreadable + err);
    EXPECT_EQ(writes_of(ledger), 1u);
  }
}

// Nothing listens where the ledger should be: the write never left, and the run fails as it
// always did, with the failure to connect.
TEST(WriteOutcome, AWriteThatNeverLeftKeepsItsError) {
  std::string closed;
  {
    FakeLedger gone;
    closed = gone.address();
  }
  const std::pair<Transport, std::string> cases[] = {
      {Transport::Grpc,
       "Error: status: Unavailable, message: \"failed to connect to all addresses; last error: UNKNOWN: ipv4:" +
           closed + ": Failed to connect to remote host: Connection refused\", details: [], metadata: MetadataMap "
                    "{ headers: {} }\n"},
      {Transport::Rest, "Error: error sending request for url (http://" + closed + "/ledger/api/v1/transaction)"},
  };
  for (const auto& [transport, err] : cases) {
    SCOPED_TRACE(err);
    R42 r42;
    r42::testing::write_key_file(r42.dir() / "k.der", KeyKind::Ed25519);
    Args args = {"-s", closed, "--no-tls", "-k", "k.der", "create", "account", "--code", "USD", "-d", "2"};
    if (transport == Transport::Rest) args.insert(args.begin(), "--http");
    auto ran = r42.run(args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err.substr(0, err.size()), err);
    EXPECT_EQ(ran.err.find("outcome of the write"), std::string::npos) << ran.err;
  }
}

}  // namespace
