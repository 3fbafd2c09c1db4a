// How a failed gRPC write ends: R42Error::OutcomeUnknown, with the status as its source, when
// the server may have applied it; the status itself when the server decided it on the request's
// merits or when no connection ever carried the write.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include "grpc_client_fixture.hpp"
#include "r42/base/debug.hpp"
#include "r42/base/http.hpp"
#include "r42/sdk/directory_client.hpp"
#include "r42/sdk/grpc/endpoint.hpp"
#include "r42/testing/silent_listener.hpp"
#include "directory/api.pb.h"

namespace r42::sdk::grpc_testing {
namespace {

namespace tx = protos::services::tx;
namespace directory = protos::services::directory;
using r42::testing::FakeLedger;
using std::chrono::milliseconds;
using GrpcWriteOutcome = GrpcClientTest;

// Far below the program's own bounds.
constexpr rpc::CallBounds kShortBounds{milliseconds(500), milliseconds(500)};

std::unique_ptr<GrpcClient> client_at(const std::string& address) {
  return std::make_unique<GrpcClient>(rpc::Endpoint::plaintext(address), test_signer(), std::nullopt, kShortBounds);
}

using Why = UnknownOutcome::Why;

// The status a write failed with, and whether (and why) it failed as one whose outcome is
// unknown.
struct Failure {
  std::optional<Why> unknown;
  RpcStatus status{StatusCode::Ok, ""};
};

template <class F>
Failure failure_of(F&& f) {
  std::optional<R42Error> e = error_of(std::forward<F>(f));
  if (!e) {
    ADD_FAILURE() << "nothing thrown";
    return {};
  }
  if (const auto* status = e->cause<RpcStatus>()) return {std::nullopt, *status};
  const auto* unknown = e->cause<UnknownOutcome>();
  if (unknown == nullptr || !unknown->source()) {
    ADD_FAILURE() << "neither a status nor an unknown outcome: " << e->debug().compact();
    return {};
  }
  try {
    std::rethrow_exception(unknown->source());
  } catch (const R42Error& source) {
    if (const auto* status = source.cause<RpcStatus>()) {
      EXPECT_EQ(unknown->reason(), "status: " + std::string(status_code_name(status->code())) +
                                       ", message: " + base::debug::quote(status->message()));
      const std::string text = unknown->why() == Why::Unreadable ? base::http::unreadable_outcome(unknown->reason())
                                                                 : base::http::outcome_unknown(unknown->reason());
      EXPECT_EQ(e->what(), text);
      return {unknown->why(), *status};
    }
  } catch (...) {
  }
  ADD_FAILURE() << "the source is no status: " << e->debug().compact();
  return {};
}

// Each status the ledger answers a write with, sent back by the server itself: the write went
// out, so only a status that the server decides on the request's merits keeps its error.
TEST_F(GrpcWriteOutcome, TheServersStatusesThatLeaveTheOutcomeOpen) {
  FakeLedger& ledger = ledger_;
  auto c = client_at(ledger.address());
  DirectoryServiceClient directory(rpc::make_channel(rpc::Endpoint::plaintext(ledger.address())));
  const std::pair<grpc::StatusCode, bool> cases[] = {
      {grpc::StatusCode::UNAVAILABLE, true},        {grpc::StatusCode::INTERNAL, true},
      {grpc::StatusCode::UNKNOWN, true},            {grpc::StatusCode::CANCELLED, true},
      {grpc::StatusCode::DEADLINE_EXCEEDED, true},  {grpc::StatusCode::INVALID_ARGUMENT, false},
      {grpc::StatusCode::FAILED_PRECONDITION, false}, {grpc::StatusCode::ALREADY_EXISTS, false},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, false}, {grpc::StatusCode::UNAUTHENTICATED, false},
  };
  for (const auto& [code, unknown] : cases) {
    SCOPED_TRACE(code);
    // A server may answer with gRPC's own words for a stream it never saw: that is still its
    // answer to a write it had.
    Reply reply = Reply::error(code, "Received RST_STREAM with error code 7");
    ledger.on(tx::CREATE_TRANSACTION.path, reply);
    ledger.on(directory::CREATE_LEDGER.path, reply);
    ledger.on(directory::LIST_LEDGERS.path, reply);
    ledger.clear_calls();
    for (auto failure : {failure_of([&] { c->create_transaction(RequestEnvelope()); }),
                         failure_of([&] { directory.create_ledger(r42::directory::Ledger()); })}) {
      EXPECT_EQ(failure.unknown, unknown ? std::optional(Why::Cut) : std::nullopt);
      EXPECT_EQ(static_cast<int>(failure.status.code()), static_cast<int>(code));
      EXPECT_EQ(failure.status.message(), "Received RST_STREAM with error code 7");
    }
    // A query is no write.
    EXPECT_EQ(failure_of([&] { directory.list_ledgers(); }).unknown, std::nullopt);
    EXPECT_EQ(ledger.calls().size(), 3u);
  }
}

// The server answered a transaction submission with OK, so it had the write: a reply that cannot
// be taken leaves its outcome open, saying that the reply came, and the write goes once. A
// directory create keeps the status.
TEST_F(GrpcWriteOutcome, AnAnsweredWriteWhoseReplyCannotBeTaken) {
  FakeLedger& ledger = ledger_;
  // Time enough for a reply of 4 MiB on a busy machine.
  GrpcClient c(rpc::Endpoint::plaintext(ledger.address()), test_signer(), std::nullopt,
               rpc::CallBounds{std::chrono::seconds(20), std::chrono::seconds(20)});
  DirectoryServiceClient directory(rpc::make_channel(rpc::Endpoint::plaintext(ledger.address())));
  Reply headers_then_ok;
  headers_then_ok.headers_first = true;
  struct Case {
    const char* name;
    Reply reply;
    StatusCode code;
    std::string message;  // how the status message begins
  };
  const Case cases[] = {
      {"OK without a message", Reply{}, StatusCode::Internal, "Missing response message."},
      {"headers, then OK without a message", headers_then_ok, StatusCode::Internal, "Missing response message."},
      {"a message that does not decode", Reply::ok(ReplyMessage(std::string("\x08", 1))), StatusCode::Internal,
       "failed to decode Protobuf message: "},
      {"a message over the limit",
       Reply::ok(ReplyMessage(r42::testing::padded_encoding(google::protobuf::Empty(), rpc::kMaxReplyMessage + 1))),
       StatusCode::OutOfRange, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (const auto& method : {tx::CREATE_TRANSACTION, tx::BULK_CREATE_TRANSACTIONS, directory::CREATE_LEDGER}) {
      ledger.on(method.path, k.reply);
    }
    ledger.clear_calls();
    const std::optional<Why> unknown[] = {Why::Unreadable, Why::Unreadable, std::nullopt};
    std::size_t i = 0;
    for (auto failure : {failure_of([&] { c.create_transaction(RequestEnvelope()); }),
                         failure_of([&] { c.bulk_create_transactions(BulkTransactions()); }),
                         failure_of([&] { directory.create_ledger(r42::directory::Ledger()); })}) {
      EXPECT_EQ(failure.unknown, unknown[i++]);
      EXPECT_EQ(failure.status.code(), k.code);
      EXPECT_TRUE(failure.status.message().starts_with(k.message)) << failure.status.message();
    }
    EXPECT_EQ(ledger.calls().size(), 3u);
  }
}

// A deadline leaves the outcome open once the channel was connected, though gRPC names no peer
// for the call; one that passed while the channel was still connecting, or a connection that
// was refused, sent nothing.
TEST_F(GrpcWriteOutcome, TheDeadlineAndTheConnection) {
  FakeLedger& ledger = ledger_;
  Reply never = Reply::ok(ReplyMessage(transaction::TransactionResponse()));
  never.delay = std::chrono::hours(1);
  ledger.on(tx::CREATE_TRANSACTION.path, never);
  auto answered_late = failure_of([&] { client_at(ledger.address())->create_transaction(RequestEnvelope()); });
  EXPECT_EQ(answered_late.unknown, Why::Cut);
  EXPECT_EQ(answered_late.status.code(), StatusCode::DeadlineExceeded);
  EXPECT_EQ(ledger.calls().size(), 1u);

  r42::testing::SilentListener silent;
  auto never_connected = failure_of([&] { client_at(silent.address())->create_transaction(RequestEnvelope()); });
  EXPECT_EQ(never_connected.unknown, std::nullopt);
  EXPECT_EQ(never_connected.status.code(), StatusCode::DeadlineExceeded);
  EXPECT_EQ(never_connected.status.message(), "Deadline Exceeded");

  std::string closed;
  {
    FakeLedger gone;
    closed = gone.address();
  }
  auto refused = failure_of([&] { client_at(closed)->create_transaction(RequestEnvelope()); });
  EXPECT_EQ(refused.unknown, std::nullopt);
  EXPECT_EQ(refused.status.code(), StatusCode::Unavailable);
  EXPECT_TRUE(refused.status.message().starts_with("failed to connect to all addresses")) << refused.status.message();
}

}  // namespace
}  // namespace r42::sdk::grpc_testing
