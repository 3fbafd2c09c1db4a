// The call layer against the fake ledger.
#include "r42/sdk/grpc/transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <functional>
#include <variant>

#include <google/protobuf/empty.pb.h>

#include "r42/protos/codec.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/env_var.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/refusing_server.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "r42/testing/silent_listener.hpp"
#include "r42/testing/tcp_relay.hpp"
#include "r42/testing/tls_identity.hpp"
#include "grpc_client_fixture.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::rpc {
namespace {

namespace query = protos::services::query;
using grpc_testing::status_thrown;
using r42::sdk::FinalizedTransactions;
using r42::sdk::ObserveAccountsRequest;
using r42::sdk::transaction::GetAccountRequest;
using r42::sdk::transaction::IndexedAccount;
using r42::testing::EnvVar;
using r42::testing::FakeLedger;
using r42::testing::LedgerCall;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using r42::testing::ScratchDir;
using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

signing::DynSignerWrapper test_signer() {
  return signing::DynSignerWrapper(
      std::make_shared<const signing::Ed25519>(signing::Ed25519::new_key_pair(std::nullopt)));
}

// A signer that cannot sign, as a transit signer that cannot be reached.
class FailingSigner final : public signing::DynSigner {
 public:
  std::string sign(std::string_view) const override { signing::SigningError::raise(signing::SigningError::internal()); }
  std::string_view public_key() const override { return "key"; }
  std::int32_t algorithm() const override { return signing::kAlgorithmEd25519; }
};

GetAccountRequest account_request() {
  GetAccountRequest request;
  std::string id;
  for (char b = 1; b <= 16; ++b) id += b;
  request.set_id(id);
  return request;
}

IndexedAccount account(std::uint64_t balance) {
  IndexedAccount a;
  a.set_id(std::string(16, '\x01'));
  a.set_balance(balance);
  a.mutable_instrument()->set_code("EUR");
  return a;
}

FinalizedTransactions batch(std::uint64_t tx_id) {
  FinalizedTransactions b;
  b.add_transactions()->mutable_response()->set_tx_id(tx_id);
  return b;
}

// The status of an error item.
RpcStatus status_of(const R42Error& e) {
  const auto* status = e.cause<RpcStatus>();
  if (status) return *status;
  ADD_FAILURE() << "not a status: " << e.debug().compact();
  return RpcStatus(StatusCode::Ok, "");
}

// Each test runs in a fresh working directory (without config.toml, so that no call waits for
// a token task) against its own fake ledger.
class GrpcTransportTest : public ::testing::Test {
 protected:
  GrpcTransportTest() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~GrpcTransportTest() override { std::filesystem::current_path(previous_); }

  std::unique_ptr<GrpcTransport> transport(std::optional<std::string> token = std::nullopt,
                                           std::optional<signing::DynSignerWrapper> signer = test_signer()) {
    return std::make_unique<GrpcTransport>(Endpoint::plaintext(ledger_.address()), std::move(signer), std::move(token));
  }

  IndexedAccount get_account(const GrpcTransport& t) {
    return t.signed_query<IndexedAccount>(query::GET_INDEXED_ACCOUNT, account_request());
  }

  ScratchDir dir_;
  std::filesystem::path previous_;
  FakeLedger ledger_;
};

TEST_F(GrpcTransportTest, ASignedQueryCarriesItsRequestSignedInAnEnvelope) {
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(account(7))));
  auto t = transport();
  IndexedAccount reply = get_account(*t);
  EXPECT_EQ(reply.balance(), 7u);
  EXPECT_EQ(reply.instrument().code(), "EUR");

  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/GetIndexedAccount");
  EXPECT_EQ(calls[0].signature_verified, true);
  EXPECT_EQ(calls[0].envelope().payload(), std::string("\x0a\x10\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 18));
  EXPECT_EQ(calls[0].envelope().signature().public_key(), t->signer().public_key());
  EXPECT_EQ(calls[0].envelope().signature().algorithm(), r42::sdk::transaction::Signature::ED25519);
}

TEST_F(GrpcTransportTest, WithoutASignerOrWithAFailingOneNothingIsSent) {
  ledger_.on(query::GET_CHAIN_INFO.path, Reply::ok(ReplyMessage(r42::sdk::ChainInfo())));
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(account(1))));
  auto none = transport(std::nullopt, std::nullopt);
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { get_account(*none); },
           [&] { none->signed_stream<FinalizedTransactions>(query::OBSERVE_ACCOUNTS, ObserveAccountsRequest()); },
           [&] { none->signer(); },
       }) {
    try {
      f();
      ADD_FAILURE() << "no error";
    } catch (const R42Error& e) {
      EXPECT_EQ(e.kind(), R42Error::Kind::NoSigner);
      EXPECT_STREQ(e.what(), "Signer required");
    }
  }
  auto failing = transport(std::nullopt, signing::DynSignerWrapper(std::make_shared<const FailingSigner>()));
  try {
    get_account(*failing);
    ADD_FAILURE() << "no error";
  } catch (const R42Error& e) {
    EXPECT_EQ(e.kind(), R42Error::Kind::Signing);
    EXPECT_STREQ(e.what(), "internal");
  }

  // Unsigned calls need no signer; the fake sees only them.
  EXPECT_EQ(none->unary<r42::sdk::ChainInfo>(query::GET_CHAIN_INFO, google::protobuf::Empty()).block_height(), 0u);
  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, query::GET_CHAIN_INFO.path);
  EXPECT_EQ(calls[0].request, "");

  none->set_signer(test_signer());
  EXPECT_EQ(get_account(*none).balance(), 1u);
}

TEST_F(GrpcTransportTest, UnaryRepliesAndTheirStatuses) {
  const IndexedAccount good = account(7);
  const std::string good_bytes = protos::encode_to_vec(good);
  struct Case {
    std::string name;
    Reply reply;
    std::optional<StatusCode> code;  // nothing: the call returns `good`
    std::string message;             // the start of the status message
  };
  Reply two;
  two.messages = {ReplyMessage(good), ReplyMessage(account(8))};
  Reply late_failure;
  late_failure.messages = {ReplyMessage(good)};
  late_failure.status = grpc::Status(grpc::StatusCode::ABORTED, "late");
  Reply empty_ok;
  Reply headers_then_ok;
  headers_then_ok.headers_first = true;
  Reply gzip = Reply::ok(ReplyMessage(good));
  gzip.gzip = true;
  const Case cases[] = {
      {"one message", Reply::ok(ReplyMessage(good)), {}, ""},
      {"two messages: the first counts", two, {}, ""},
      {"NOT_FOUND passes through", Reply::error(grpc::StatusCode::NOT_FOUND, "no \"such\" account"),
       StatusCode::NotFound, "no \"such\" account"},
      {"a message, then a failing status", late_failure, StatusCode::Aborted, "late"},
      {"OK without a message", empty_ok, StatusCode::Internal, "Missing response message."},
      {"headers, then OK without a message", headers_then_ok, StatusCode::Internal, "Missing response message."},
      {"gzip", gzip, StatusCode::Unimplemented, ""},
      {"undecodable", Reply::ok(ReplyMessage(std::string("\x08", 1))), StatusCode::Internal,
       "failed to decode Protobuf message: "},
      {"4,194,304 bytes", Reply::ok(ReplyMessage(r42::testing::padded_encoding(good, 4'194'304))), {}, ""},
      {"4,194,305 bytes", Reply::ok(ReplyMessage(r42::testing::padded_encoding(good, 4'194'305))),
       StatusCode::OutOfRange, ""},
  };
  auto t = transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.on(query::GET_INDEXED_ACCOUNT.path, c.reply);
    if (!c.code) {
      EXPECT_EQ(protos::encode_to_vec(get_account(*t)), good_bytes);
      continue;
    }
    RpcStatus status = status_thrown([&] { get_account(*t); });
    EXPECT_EQ(status.code(), *c.code);
    EXPECT_THAT(status.message(), StartsWith(c.message));
  }
}

TEST_F(GrpcTransportTest, AFailingStatusKeepsItsDetailsAndTrailers) {
  Reply reply;
  reply.status = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "no", std::string("\x01\x02", 2));
  reply.trailing_metadata = {{"x-reason", "frozen"}, {"x-blob-bin", std::string("\xff", 1)}};
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, reply);
  auto t = transport();
  RpcStatus status = status_thrown([&] { get_account(*t); });
  EXPECT_EQ(status.text(),
            "status: PermissionDenied, message: \"no\", details: [1, 2], metadata: MetadataMap { headers: "
            "{\"x-blob-bin\": \"/w==\", \"x-reason\": \"frozen\"} }");
}

TEST_F(GrpcTransportTest, AClosedPortFailsTheCallWithAStatus) {
  std::string address;
  {
    FakeLedger gone;
    address = gone.address();
  }
  GrpcTransport t(Endpoint::plaintext(address), test_signer(), std::nullopt);
  RpcStatus status = status_thrown([&] { get_account(t); });
  EXPECT_EQ(status.code(), StatusCode::Unavailable);
}

TEST_F(GrpcTransportTest, TheBearerTokenGoesIntoTheMetadata) {
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(account(1))));
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> header;
  };
  for (const auto& [token, header] : {
           Case{std::nullopt, std::nullopt},
           Case{"abc.def", "Bearer abc.def"},
           Case{" abc.def\r\n", "Bearer abc.def"},  // a token file's line break goes
       }) {
    SCOPED_TRACE(token.value_or("none"));
    ledger_.clear_calls();
    auto t = transport(token);
    get_account(*t);
    auto calls = ledger_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("authorization"), header);
    EXPECT_EQ(calls[0].header_count("authorization"), header ? 1u : 0u);
  }

  // A token that cannot stand in a header fails the call before anything is sent.
  ledger_.clear_calls();
  auto t = transport();
  t->interceptor().set_token("abc\ndef");
  RpcStatus status = status_thrown([&] { get_account(*t); });
  EXPECT_EQ(status.code(), StatusCode::Unauthenticated);
  EXPECT_THAT(status.message(), ::testing::Not(HasSubstr("abc")));
  EXPECT_THROW(t->signed_stream<FinalizedTransactions>(query::OBSERVE_ACCOUNTS, ObserveAccountsRequest()), R42Error);
  EXPECT_TRUE(ledger_.calls().empty());
}

TEST_F(GrpcTransportTest, EveryMethodOfBothServicesIsReachedAtItsPath) {
  ledger_.set_default(Reply::stream({ReplyMessage(std::string())}));
  auto t = transport();
  std::vector<std::string> sent;
  auto call = [&](const Method& method) {
    sent.emplace_back(method.path);
    if (method.kind == protos::services::Kind::Unary) {
      EXPECT_EQ(t->unary(method, ""), "");
    } else {
      RawStream stream = t->server_stream(method, "");
      auto first = stream.next();
      ASSERT_TRUE(first && *first);
      EXPECT_EQ(**first, "");
      EXPECT_FALSE(stream.next());
    }
  };
  for (const auto& method : protos::services::TX_METHODS) call(method);
  for (const auto& method : protos::services::QUERY_METHODS) call(method);
  std::vector<std::string> received;
  for (const auto& c : ledger_.calls()) received.push_back(c.path);
  EXPECT_EQ(received, sent);
}

TEST_F(GrpcTransportTest, StartedCallsRunSideBySideAndCanBeCancelled) {
  Reply slow = Reply::ok(ReplyMessage(account(3)));
  slow.delay = std::chrono::seconds(30);
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, slow);
  auto t = transport();
  std::vector<PendingCall> pending;
  for (int i = 0; i < 8; ++i) pending.push_back(t->start_signed_query(query::GET_INDEXED_ACCOUNT, account_request()));
  // All eight reach the server while none has been answered.
  ASSERT_TRUE(ledger_.wait_for_calls(8));
  for (auto& call : pending) call.cancel();
  for (auto& call : pending) {
    RpcStatus status = status_thrown([&] { call.wait_for<IndexedAccount>(); });
    EXPECT_EQ(status.code(), StatusCode::Cancelled);
  }
  EXPECT_TRUE(ledger_.wait_until([](const std::vector<LedgerCall>& calls) {
    return std::all_of(calls.begin(), calls.end(), [](const LedgerCall& c) { return c.cancelled; });
  }));
}

// A lookup's call advances by itself on the transport's driver, whatever part of the reply was
// late, rings its bell once it has ended (not before) and ends as a call waited for at once
// would; its request was on the wire from before its end. Dropped under way, it is cancelled.
TEST_F(GrpcTransportTest, ALookupsCallEndsByItselfAndRingsItsBell) {
  const milliseconds late(150);
  Reply late_headers = Reply::ok(ReplyMessage(account(7)));
  late_headers.delay = late;
  Reply late_message = Reply::ok(ReplyMessage(account(7), late));
  late_message.headers_first = true;
  Reply late_status = Reply::ok(ReplyMessage(account(7), late));
  late_status.headers_first = true;
  late_status.finish_delay = late;
  late_status.status = grpc::Status(grpc::StatusCode::ABORTED, "late");
  Reply late_refusal = Reply::error(grpc::StatusCode::NOT_FOUND, "none");
  late_refusal.delay = late;
  // The status comes only once the client has read the second message too.
  Reply two_messages;
  two_messages.messages = {ReplyMessage(account(7), late), ReplyMessage(account(8))};
  two_messages.headers_first = true;
  const struct {
    const char* name;
    Reply reply;
    std::optional<StatusCode> code;  // nothing: the call returns account(7)
  } cases[] = {
      {"late headers", late_headers, {}},
      {"headers, then a late message", late_message, {}},
      {"headers, a late message and a late failing status", late_status, StatusCode::Aborted},
      {"a late refusal", late_refusal, StatusCode::NotFound},
      {"a late message and a second one: the first counts", two_messages, {}},
  };
  using Clock = std::chrono::steady_clock;
  auto t = transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.on(query::GET_INDEXED_ACCOUNT.path, c.reply);
    lookups::Bell bell;
    const auto start = Clock::now();
    auto lookup = t->start_signed_lookup(query::GET_INDEXED_ACCOUNT, account_request());
    lookup->tell(bell, 3);
    EXPECT_TRUE(bell.take(start + late / 2).empty());
    EXPECT_EQ(bell.take(start + std::chrono::seconds(10)), std::vector<std::uint64_t>{3});
    const auto rung = Clock::now();
    EXPECT_GE(rung - start, late);
    EXPECT_FALSE(lookup->went());  // ended, though not taken yet: no longer on the wire
    if (!c.code) {
      EXPECT_EQ(lookup->sent().wait_for<IndexedAccount>().balance(), 7u);
    } else {
      EXPECT_EQ(status_thrown([&] { lookup->sent().wait_for<IndexedAccount>(); }).code(), *c.code);
    }
    const auto wire = lookup->wire();
    ASSERT_TRUE(wire.sent);
    EXPECT_LE(start, *wire.sent);
    EXPECT_LT(*wire.sent, wire.ended);
    EXPECT_GE(wire.ended - start, late);
    EXPECT_LE(wire.ended, rung);
    EXPECT_TRUE(bell.take(Clock::now()).empty());  // one ring for one end
  }

  Reply slow = Reply::ok(ReplyMessage(account(3)));
  slow.delay = std::chrono::seconds(30);
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, slow);
  ledger_.clear_calls();
  {
    lookups::Bell bell;
    std::vector<std::unique_ptr<LaneCall>> list;
    for (std::uint64_t i = 0; i < 8; ++i) {
      list.push_back(t->start_signed_lookup(query::GET_INDEXED_ACCOUNT, account_request()));
      list.back()->tell(bell, i);
    }
    ASSERT_TRUE(ledger_.wait_for_calls(8));
    list.clear();
    // The transport goes at once, its driver draining the calls' last events.
    t.reset();
    // Dropped, they ring no more.
    EXPECT_TRUE(bell.take(Clock::now() + milliseconds(200)).empty());
  }
  EXPECT_TRUE(ledger_.wait_until([](const std::vector<LedgerCall>& calls) {
    return calls.size() == 8 && std::all_of(calls.begin(), calls.end(), [](const LedgerCall& c) { return c.cancelled; });
  }));
}

// --- Time bounds ------------------------------------------------------------------------------

// The bounds of these tests, far below the program's own.
constexpr CallBounds kShortBounds{milliseconds(300), milliseconds(300)};

// A reply that does not come within any test's time: the fake holds the call until the client
// gives up on it.
Reply never_answered() {
  Reply reply = Reply::ok(ReplyMessage(account(1)));
  reply.delay = std::chrono::hours(1);
  return reply;
}

// A server that takes the call and never answers, and a peer that takes the connection and
// never speaks: the call ends with DEADLINE_EXCEEDED once its bound has passed.
TEST_F(GrpcTransportTest, AUnaryCallWithoutAnAnswerEndsAtItsDeadline) {
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, never_answered());
  r42::testing::SilentListener silent;
  for (const auto& address : {ledger_.address(), silent.address()}) {
    SCOPED_TRACE(address);
    GrpcTransport t(Endpoint::plaintext(address), test_signer(), std::nullopt, kShortBounds);
    auto start = std::chrono::steady_clock::now();
    RpcStatus status = status_thrown([&] { get_account(t); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status.code(), StatusCode::DeadlineExceeded);
    EXPECT_EQ(status.message(), "Deadline Exceeded");
    EXPECT_GE(took, milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  // The server sees the call end.
  EXPECT_TRUE(ledger_.wait_until([](const std::vector<LedgerCall>& calls) {
    return calls.size() == 1 && calls[0].cancelled;
  }));
}

// --- Peers that cannot be reached ---------------------------------------------------------------

// Peers that no query reaches over TLS: a host that drops connection attempts (its accept queue
// is full), one that takes the connection and never completes the hand-shake, and a server whose
// certificate the client's roots do not vouch for. A query waits for the first two about as long
// as a connection attempt may take (the connect bound, shortened here), not again and again until
// the resend rule's deadline, and fails UNAVAILABLE; a certificate that does not verify fails it
// at once, after one hand-shake. With the bound this short, the rule lets a slow try go once more
// (one connection attempt each, and gRPC's own after its back-off may come meanwhile).
TEST(GrpcUnreached, AQueryWaitsForAConnectionAttemptOnlySoLong) {
  constexpr milliseconds kConnect(1000);
  enum class Peer { DropsConnections, NeverSpeaksTls, UntrustedCertificate };
  ScratchDir dir;
  for (const char* folder : {"trusted", "other", "no-certs"}) std::filesystem::create_directory(dir / folder);
  const auto trusted = r42::testing::TlsIdentity::create_with_ca(dir / "trusted");
  const auto other = r42::testing::TlsIdentity::create_with_ca(dir / "other");
  EnvVar roots("SSL_CERT_FILE", trusted.ca_file.string());
  EnvVar no_folder("SSL_CERT_DIR", (dir / "no-certs").string());
  const struct {
    const char* name;
    Peer peer;
    milliseconds least, most;  // how long the query takes
    std::size_t connections;   // at most (where they can be counted)
  } cases[] = {
      {"dropping connections", Peer::DropsConnections, kConnect, 2 * kConnect + milliseconds(1500), 0},
      {"never speaking TLS", Peer::NeverSpeaksTls, kConnect, 2 * kConnect + milliseconds(1500), 3},
      {"certificate not trusted", Peer::UntrustedCertificate, milliseconds(0), milliseconds(600), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<r42::testing::FullListener> full;
    std::optional<r42::testing::SilentListener> silent;
    std::optional<FakeLedger> untrusting;
    std::optional<r42::testing::TcpRelay> relay;
    std::string address;
    switch (c.peer) {
      case Peer::DropsConnections: address = full.emplace().address(); break;
      case Peer::NeverSpeaksTls: address = silent.emplace(64).address(); break;
      case Peer::UntrustedCertificate:
        untrusting.emplace(other);
        address = relay.emplace(untrusting->port()).address();
        break;
    }
    GrpcTransport t(Endpoint::tls(address), test_signer(), std::nullopt,
                    CallBounds{.unary = std::chrono::seconds(60), .connect = kConnect});
    const auto start = std::chrono::steady_clock::now();
    RpcStatus status = status_thrown([&] { t.signed_query<IndexedAccount>(query::GET_INDEXED_ACCOUNT, account_request()); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status.code(), StatusCode::Unavailable) << status.message();
    EXPECT_GE(took, c.least - milliseconds(50));
    EXPECT_LE(took, c.most);
    std::size_t connections = 0;
    if (silent) {
      for (int fd; (fd = silent->take()) >= 0; ++connections) ::close(fd);
    } else if (relay) {
      connections = static_cast<std::size_t>(relay->connections());
    }
    if (!full) {
      EXPECT_GE(connections, 1u);
      EXPECT_LE(connections, c.connections);
    }
    if (untrusting) EXPECT_TRUE(untrusting->calls().empty());
  }
}

// --- Server streams ---------------------------------------------------------------------------

class GrpcStreamTest : public GrpcTransportTest {
 protected:
  Stream<FinalizedTransactions> observe(const GrpcTransport& t) {
    return t.signed_stream<FinalizedTransactions>(query::OBSERVE_ACCOUNTS, ObserveAccountsRequest());
  }
};

TEST_F(GrpcStreamTest, ARefusalInTheHeadersFailsTheSubscriptionItself) {
  ledger_.on(query::OBSERVE_ACCOUNTS.path, Reply::error(grpc::StatusCode::PERMISSION_DENIED, "not yours"));
  auto t = transport();
  RpcStatus status = status_thrown([&] { observe(*t); });
  EXPECT_EQ(status.code(), StatusCode::PermissionDenied);
  EXPECT_EQ(status.message(), "not yours");
}

TEST_F(GrpcStreamTest, ItemsErrorItemsAndTheEnd) {
  Reply headers_then_error;
  headers_then_error.headers_first = true;
  headers_then_error.messages = {ReplyMessage(batch(1))};
  headers_then_error.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away");
  Reply trailers_only_ok;
  Reply compressed = Reply::stream({ReplyMessage(batch(1))});
  compressed.gzip = true;

  // Each item: a tx id, or a status code for an error item.
  using Expected = std::vector<std::variant<std::uint64_t, StatusCode>>;
  struct Case {
    std::string name;
    Reply reply;
    Expected items;
  };
  const Case cases[] = {
      {"three messages", Reply::stream({ReplyMessage(batch(1)), ReplyMessage(batch(2)), ReplyMessage(batch(3))}),
       {1u, 2u, 3u}},
      {"empty stream", Reply::stream({}), {}},
      {"OK in the headers", trailers_only_ok, {}},
      {"headers, a message, then an error", headers_then_error, {1u, StatusCode::Unavailable}},
      {"a bad element, then a good one", Reply::stream({ReplyMessage(std::string("\x0a\x05", 2)), ReplyMessage(batch(2))}),
       {StatusCode::Internal, 2u}},
      {"an oversized element, then a good one",
       Reply::stream({ReplyMessage(r42::testing::padded_encoding(batch(1), 4'194'305)),
                      ReplyMessage(r42::testing::padded_encoding(batch(2), 4'194'304))}),
       {StatusCode::OutOfRange, 2u}},
  };
  auto t = transport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledger_.on(query::OBSERVE_ACCOUNTS.path, c.reply);
    auto stream = observe(*t);
    Expected items;
    while (auto item = stream.next()) {
      if (*item) {
        items.emplace_back((*item)->transactions(0).response().tx_id());
      } else {
        items.emplace_back(status_of(item->error()).code());
      }
    }
    EXPECT_EQ(items, c.items);
    EXPECT_FALSE(stream.next());  // the end stays the end
  }

  ledger_.on(query::OBSERVE_ACCOUNTS.path, compressed);
  RpcStatus status = status_thrown([&] {
    auto stream = observe(*t);
    for (auto item = stream.next(); item; item = stream.next()) {
      if (!*item) throw item->error();
    }
  });
  EXPECT_EQ(status.code(), StatusCode::Unimplemented);
}

TEST_F(GrpcStreamTest, TheClientReadsOnlyWhatItAsksForAndDroppingTheStreamCancelsIt) {
  constexpr std::size_t kCount = 40;
  std::vector<ReplyMessage> messages;
  for (std::size_t i = 0; i < kCount; ++i) {
    messages.emplace_back(r42::testing::padded_encoding(batch(i + 1), std::size_t{1} << 20));
  }
  ledger_.on(query::OBSERVE_ACCOUNTS.path, Reply::stream(std::move(messages)));
  auto t = transport();
  {
    auto stream = observe(*t);
    auto first = stream.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->transactions(0).response().tx_id(), 1u);
    // The server gets no further than flow control lets it while the client reads nothing.
    EXPECT_FALSE(ledger_.wait_until(
        [&](const std::vector<LedgerCall>& calls) { return !calls.empty() && calls[0].messages_written == kCount; },
        milliseconds(500)));
    auto second = stream.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->transactions(0).response().tx_id(), 2u);
  }
  EXPECT_TRUE(ledger_.wait_until([](const std::vector<LedgerCall>& calls) { return calls.at(0).cancelled; }));
  EXPECT_LT(ledger_.calls().at(0).messages_written, kCount);
}

// Opening waits for the connection only so long; once open, a stream outlasts both bounds.
TEST_F(GrpcStreamTest, OnlyOpeningAStreamIsBounded) {
  r42::testing::SilentListener silent;
  GrpcTransport unreachable(Endpoint::plaintext(silent.address()), test_signer(), std::nullopt, kShortBounds);
  auto start = std::chrono::steady_clock::now();
  RpcStatus status = status_thrown([&] { observe(unreachable); });
  EXPECT_EQ(status.code(), StatusCode::DeadlineExceeded);
  EXPECT_EQ(status.message(), "Deadline Exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  ledger_.on(query::OBSERVE_ACCOUNTS.path,
             Reply::stream({ReplyMessage(batch(1), milliseconds(500)), ReplyMessage(batch(2), milliseconds(500))}));
  GrpcTransport t(Endpoint::plaintext(ledger_.address()), test_signer(), std::nullopt, kShortBounds);
  auto stream = observe(t);
  std::vector<std::uint64_t> ids;
  while (auto item = stream.next()) {
    ASSERT_TRUE(*item) << item->error().debug().compact();
    ids.push_back((*item)->transactions(0).response().tx_id());
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
}

// --- TLS --------------------------------------------------------------------------------------

TEST(GrpcTls, TheServerIsVerifiedAgainstTheSystemRoots) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "no-certs");
  std::ofstream(dir / "empty.pem").close();
  auto tls = r42::testing::TlsIdentity::create_with_ca(dir.path());
  FakeLedger ledger(tls);
  ledger.on(query::GET_CHAIN_INFO.path, Reply::ok(ReplyMessage(r42::sdk::ChainInfo())));
  EnvVar folder("SSL_CERT_DIR", (dir / "no-certs").string());
  {
    EnvVar file("SSL_CERT_FILE", (dir / "empty.pem").string());
    try {
      Endpoint::tls(ledger.address());
      ADD_FAILURE() << "no error";
    } catch (const R42Error& e) {
      EXPECT_EQ(e.kind(), R42Error::Kind::Transport);
      EXPECT_STREQ(e.what(), "transport error");
      try {
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no cause";
      } catch (const std::exception& cause) {
        EXPECT_STREQ(cause.what(), "no native certs found");
      }
    }
  }
  {
    // Roots that do not include the test CA.
    std::filesystem::create_directory(dir / "other");
    auto other = r42::testing::TlsIdentity::create(dir / "other");
    EnvVar file("SSL_CERT_FILE", other.ca_file.string());
    GrpcTransport t(Endpoint::tls(ledger.address()), std::nullopt, std::nullopt);
    RpcStatus status = status_thrown([&] { t.unary<r42::sdk::ChainInfo>(query::GET_CHAIN_INFO, google::protobuf::Empty()); });
    EXPECT_EQ(status.code(), StatusCode::Unavailable);
  }
  EnvVar file("SSL_CERT_FILE", tls.ca_file.string());
  Endpoint endpoint = Endpoint::tls(ledger.address());
  EXPECT_EQ(endpoint.uri(), "https://" + ledger.address() + "/");
  GrpcTransport t(std::move(endpoint), std::nullopt, std::nullopt);
  EXPECT_NO_THROW(t.unary<r42::sdk::ChainInfo>(query::GET_CHAIN_INFO, google::protobuf::Empty()));
  EXPECT_EQ(ledger.calls().size(), 1u);
}

// Each test runs in a process of its own, so that the first TLS endpoint of each is the one
// named here: gRPC parses the first endpoint's roots once and shares them, and every other
// endpoint must still be checked against its own roots, whatever the environment tells gRPC.
class GrpcTlsRoots : public ::testing::Test {
 protected:
  GrpcTlsRoots() {
    ledger_.on(query::GET_CHAIN_INFO.path, Reply::ok(ReplyMessage(r42::sdk::ChainInfo())));
  }

  // Whether a call reaches the ledger through an endpoint that trusts this roots file alone.
  bool reaches(const std::filesystem::path& roots) {
    EnvVar file("SSL_CERT_FILE", roots.string());
    GrpcTransport t(Endpoint::tls(ledger_.address()), std::nullopt, std::nullopt);
    try {
      t.unary<r42::sdk::ChainInfo>(query::GET_CHAIN_INFO, google::protobuf::Empty());
      return true;
    } catch (const R42Error& e) {
      EXPECT_EQ(e.kind(), R42Error::Kind::Status) << e.what();
      return false;
    }
  }

  ScratchDir dir_;
  r42::testing::TlsIdentity tls_ = r42::testing::TlsIdentity::create_with_ca(dir_.path());
  r42::testing::TlsIdentity other_ = r42::testing::TlsIdentity::create(folder("other"));
  FakeLedger ledger_{tls_};
  EnvVar no_folder_{"SSL_CERT_DIR", folder("no-certs").string()};
  EnvVar no_grpc_roots_{"GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", std::nullopt};

 private:
  std::filesystem::path folder(const char* name) const {
    std::filesystem::create_directory(dir_ / name);
    return dir_ / name;
  }
};

TEST_F(GrpcTlsRoots, EndpointsWithOtherRootsThanTheFirstAreCheckedAgainstTheirOwn) {
  EXPECT_TRUE(reaches(tls_.ca_file));
  EXPECT_FALSE(reaches(other_.ca_file));
  EXPECT_TRUE(reaches(tls_.ca_file));
  EXPECT_EQ(ledger_.calls().size(), 2u);
}

TEST_F(GrpcTlsRoots, GrpcsOwnRootsFileInTheEnvironmentTrustsNothing) {
  EnvVar own("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", tls_.ca_file.string());
  EXPECT_FALSE(reaches(other_.ca_file));
  EXPECT_TRUE(reaches(tls_.ca_file));
  EXPECT_EQ(ledger_.calls().size(), 1u);
}

TEST_F(GrpcTlsRoots, AFirstEndpointThatTrustsAnotherServerSharesNothingWithTheNext) {
  EXPECT_FALSE(reaches(other_.ca_file));
  EXPECT_TRUE(reaches(tls_.ca_file));
  EXPECT_FALSE(reaches(other_.ca_file));
  EXPECT_EQ(ledger_.calls().size(), 1u);
}

// gRPC would fill empty roots in with the ones the first endpoint shared: an endpoint that
// trusts nothing is refused when it is made, and so never reaches a server another one trusts.
TEST_F(GrpcTlsRoots, AnEndpointWithoutRootsIsRefusedRatherThanTrustingTheSharedOnes) {
  EXPECT_TRUE(reaches(tls_.ca_file));
  std::ofstream(dir_ / "empty.pem").close();
  for (const auto& roots : {std::make_shared<const RootCerts>((dir_ / "empty.pem").string(), ""),
                            std::shared_ptr<const RootCerts>()}) {
    try {
      GrpcTransport t(Endpoint::tls(ledger_.address(), roots), std::nullopt, std::nullopt);
      t.unary<r42::sdk::ChainInfo>(query::GET_CHAIN_INFO, google::protobuf::Empty());
      ADD_FAILURE() << "an endpoint without roots reached the ledger";
    } catch (const R42Error& e) {
      EXPECT_EQ(e.kind(), R42Error::Kind::Transport);
      try {
        std::rethrow_if_nested(e);
        ADD_FAILURE() << "no cause";
      } catch (const std::exception& cause) {
        EXPECT_STREQ(cause.what(), "no root certificates to trust");
      }
    }
  }
  EXPECT_EQ(ledger_.calls().size(), 1u);
}


// --- Streams a front resets -------------------------------------------------------------------

// gRPC's own status for a stream that its peer reset (a front whose backend went away resets the
// streams it was serving), by the reset's error code, as a query sent once meets it; and how a
// lookup takes it: a refusal unprocessed (REFUSED_STREAM) goes again at once, any other reset is
// a lost connection, which goes again after a back-off.
TEST(GrpcResets, AStreamResetByItsPeerFailsWithGrpcsTextForTheCode) {
  const struct {
    std::uint32_t code;
    StatusCode status;
    LookupFailure failure;
  } cases[] = {
      {0, StatusCode::Internal, LookupFailure::Unavailable},           // NO_ERROR, with no status
      {1, StatusCode::Internal, LookupFailure::Unavailable},           // PROTOCOL_ERROR
      {2, StatusCode::Internal, LookupFailure::Unavailable},           // INTERNAL_ERROR
      {7, StatusCode::Unavailable, LookupFailure::Unseen},             // REFUSED_STREAM
      {8, StatusCode::Cancelled, LookupFailure::Unavailable},          // CANCEL
      {11, StatusCode::ResourceExhausted, LookupFailure::Unavailable},  // ENHANCE_YOUR_CALM
      {12, StatusCode::PermissionDenied, LookupFailure::Unavailable},   // INADEQUATE_SECURITY
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    r42::testing::RefusingServer::Options options;
    options.answer = r42::testing::RefusingServer::Answer::Reset;
    options.reset_code = c.code;
    r42::testing::RefusingServer server(options);
    EnvVar roots("SSL_CERT_FILE", server.ca_file().string());
    GrpcTransport t(Endpoint::tls(server.address()), std::nullopt, std::nullopt);
    try {
      (void)t.start_unary(query::GET_CHAIN_INFO, google::protobuf::Empty().SerializeAsString()).wait();
      ADD_FAILURE() << "answered";
    } catch (const R42Error& e) {
      const auto* status = e.cause<RpcStatus>();
      ASSERT_NE(status, nullptr) << e.debug().compact();
      EXPECT_EQ(status->code(), c.status) << status->message();
      EXPECT_EQ(status->message(), "Received RST_STREAM with error code " + std::to_string(c.code));
      EXPECT_EQ(lookup_failure(e), c.failure);
    }
  }
}

}  // namespace
}  // namespace r42::sdk::rpc
