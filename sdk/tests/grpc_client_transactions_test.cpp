// Transaction lists and groups over gRPC against the fake ledger.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "grpc_client_fixture.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/types/hex.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::grpc_testing {
namespace {

using Grouping = builders::TxnFilter<builders::GroupingFilter>;

// An accepted transfer of 5 from `from` to account 2.
FinalizedTransaction transfer_tx(std::uint64_t tx_id, std::string from = account_bytes(1)) {
  // One transfer step of 5 from `from` to account 2, with only the response's tx_id set besides.
  FinalizedTransaction t;
  auto* step = t.mutable_request()->mutable_data()->mutable_transfer()->add_transfer_steps();
  step->set_from_account_id(std::move(from));
  step->set_to_account_id(account_bytes(2));
  step->set_amount(5);
  t.mutable_response()->set_tx_id(tx_id);
  return t;
}

// mutable_document_operations marks the data as a document operation whose content is left empty.
FinalizedTransaction document_tx() {
  FinalizedTransaction t;
  t.mutable_request()->mutable_data()->mutable_document_operations();
  return t;
}

// A transfer whose data also gets a create_token value of 5; the failure cases below expect
// InvalidTransaction for it.
FinalizedTransaction token_tx() {
  FinalizedTransaction t = transfer_tx(1);
  t.mutable_request()->mutable_data()->mutable_create_token()->set_value(5);
  return t;
}

// Copies the given transactions, in order, into one reply message.
FinalizedTransactions batch(std::initializer_list<FinalizedTransaction> transactions) {
  FinalizedTransactions b;
  for (const auto& t : transactions) *b.add_transactions() = t;
  return b;
}

// Copies each batch in order as one group, so empty batches become empty groups.
GroupedFinalizedTransactions grouped(std::initializer_list<FinalizedTransactions> groups) {
  GroupedFinalizedTransactions g;
  for (const auto& group : groups) *g.add_groups() = group;
  return g;
}

// Sets all four fields as given, with no defaulting or range checks.
ListTransactionsRequest context_request(std::string context_id, std::uint64_t limit, std::uint64_t min_tx_id,
                                        std::uint64_t max_tx_id) {
  ListTransactionsRequest request;
  request.set_context_id(std::move(context_id));
  request.set_limit(limit);
  request.set_min_tx_id(min_tx_id);
  request.set_max_tx_id(max_tx_id);
  return request;
}

using TransactionTest = GrpcClientTest;

// Both the list and the group call must throw NoSigner and send nothing.
TEST_F(TransactionTest, BothOperationsNeedASignerAndSendNothingWithout) {
  auto c = client(std::nullopt);
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { c->list_transactions(context_request("c", 20, 0, builders::kMaxTxId)); },
           [&] { c->group_transactions(Grouping{{types::AccountId::from_root(1)}, 0, 1, 1}); },
       }) {
    auto e = error_of(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::NoSigner);
  }
  EXPECT_TRUE(ledger_.calls().empty());
}

// The filter goes out field by field, zero values unwritten; nothing is defaulted or checked.
TEST_F(TransactionTest, RequestsCarryTheFilterAsItIs) {
  ledger_.on(query::LIST_TRANSACTIONS.path, Reply::ok(ReplyMessage(FinalizedTransactions())));
  ledger_.on(query::GROUP_TRANSACTIONS.path, Reply::ok(ReplyMessage(GroupedFinalizedTransactions())));
  auto c = client();
  const auto account = types::AccountId::from_root(1);
  const std::string id = account.to_be_string();
  // Checks that an account's text form is the hex of its 16 bytes, so the expected payloads can
  // use the byte form.
  ASSERT_EQ(types::hex_encode(id), account.to_string());  // the 16 bytes of the text form
  // Zero and empty fields are omitted from the payload; the inverted range 5 to 3 goes out
  // unchanged; an all-zero grouping sends only the account.
  grpc_testing::expect_payloads(ledger_, {
      {"an empty context", [&] { c->list_transactions(context_request("", 20, 0, builders::kMaxTxId)); },
       "/r42.sdk.R42QueryService/ListTransactions", "\x18\x14\x28"s + kMaxVarint},
      {"a context, limit 0, an inverted range", [&] { c->list_transactions(context_request("ctx", 0, 5, 3)); },
       "/r42.sdk.R42QueryService/ListTransactions", "\x0a\x03" "ctx" "\x20\x05\x28\x03"s},
      {"groups of an account", [&] { c->group_transactions(Grouping{{account}, 1, builders::kMaxTxId, 2}); },
       "/r42.sdk.R42QueryService/GroupTransactions", "\x0a\x10" + id + "\x10\x02\x18\x01\x20" + kMaxVarint},
      {"groups, all zero", [&] { c->group_transactions(Grouping{{account}, 0, 0, 0}); },
       "/r42.sdk.R42QueryService/GroupTransactions", "\x0a\x10" + id},
  });
}

// One reply mixes transfers and a document operation; the grouped reply has an empty group in the
// middle.
TEST_F(TransactionTest, RepliesConvertInOrderAndGroupsKeepTheirPlaces) {
  ledger_.on(query::LIST_TRANSACTIONS.path,
             Reply::ok(ReplyMessage(batch({transfer_tx(9), document_tx(), transfer_tx(4)}))));
  ledger_.on(query::GROUP_TRANSACTIONS.path,
             Reply::ok(ReplyMessage(grouped({batch({transfer_tx(9), transfer_tx(8)}), batch({}),
                                             batch({document_tx()})}))));
  auto c = client();
  const Grouping grouping{{types::AccountId::from_root(1)}, 0, builders::kMaxTxId, 20};

  // Reply order 9, document, 4 is kept rather than sorted by tx_id.
  auto listed = c->list_transactions(ListTransactionsRequest());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].transfer()->tx_id, 9u);
  EXPECT_EQ(listed[1].kind(), types::Transaction::Kind::DocumentOperations);
  EXPECT_EQ(listed[2].transfer()->tx_id, 4u);

  auto groups = c->group_transactions(grouping);
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(groups[0].size(), 2u);
  EXPECT_EQ(groups[0][0].transfer()->tx_id, 9u);
  EXPECT_EQ(groups[0][1].transfer()->tx_id, 8u);
  // The empty group stays at index 1 instead of being dropped.
  EXPECT_TRUE(groups[1].empty());
  ASSERT_EQ(groups[2].size(), 1u);
  EXPECT_EQ(groups[2][0].kind(), types::Transaction::Kind::DocumentOperations);

  // Empty replies give empty results for both calls.
  ledger_.on(query::LIST_TRANSACTIONS.path, Reply::ok(ReplyMessage(FinalizedTransactions())));
  ledger_.on(query::GROUP_TRANSACTIONS.path, Reply::ok(ReplyMessage(GroupedFinalizedTransactions())));
  EXPECT_TRUE(c->list_transactions(ListTransactionsRequest()).empty());
  EXPECT_TRUE(c->group_transactions(grouping).empty());
}

// The first element that does not convert, in reply order across the groups, fails the call.
TEST_F(TransactionTest, TheFirstElementThatDoesNotConvertFailsTheWholeReply) {
  // A transfer whose sender is 15 bytes, which fails as InvalidAccountId.
  const auto short_sender = transfer_tx(3, std::string(15, '\x01'));
  // Only the response is set, which conversion rejects as InvalidTransaction.
  FinalizedTransaction no_request;
  no_request.mutable_response()->set_tx_id(2);
  struct Case {
    std::string name;
    FinalizedTransactions list;
    GroupedFinalizedTransactions groups;
    R42Error::Kind kind;
  };
  // The expected kind is that of the first bad element in reply order; in the grouped replies that
  // order runs across group boundaries, passing over empty groups.
  const Case cases[] = {
      {"a token creation last", batch({transfer_tx(2), document_tx(), token_tx()}),
       grouped({batch({transfer_tx(2)}), batch({}), batch({document_tx(), token_tx()})}),
       R42Error::Kind::InvalidTransaction},
      {"a 15-byte sender before a token creation", batch({short_sender, token_tx()}),
       grouped({batch({transfer_tx(2), short_sender}), batch({token_tx()})}), R42Error::Kind::InvalidAccountId},
      {"a token creation before a 15-byte sender", batch({token_tx(), short_sender}),
       grouped({batch({}), batch({token_tx()}), batch({short_sender})}), R42Error::Kind::InvalidTransaction},
      {"an element without request", batch({no_request}), grouped({batch({no_request})}),
       R42Error::Kind::InvalidTransaction},
  };
  auto c = client();
  // Each case must fail the list and the group call with the same kind.
  for (const auto& k : cases) {
    ledger_.on(query::LIST_TRANSACTIONS.path, Reply::ok(ReplyMessage(k.list)));
    ledger_.on(query::GROUP_TRANSACTIONS.path, Reply::ok(ReplyMessage(k.groups)));
    auto listed = error_of([&] { c->list_transactions(ListTransactionsRequest()); });
    ASSERT_TRUE(listed) << k.name;
    EXPECT_EQ(listed->kind(), k.kind) << k.name;
    auto grouped_error =
        error_of([&] { c->group_transactions({{types::AccountId::from_root(1)}, 0, builders::kMaxTxId, 20}); });
    ASSERT_TRUE(grouped_error) << k.name;
    EXPECT_EQ(grouped_error->kind(), k.kind) << k.name;
  }
}

}  // namespace
}  // namespace r42::sdk::grpc_testing
