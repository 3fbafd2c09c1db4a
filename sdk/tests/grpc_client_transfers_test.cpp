// Transfer and action lookups and lists over gRPC against the fake ledger.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "grpc_client_fixture.hpp"
#include "r42/protos/services.hpp"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::grpc_testing {
namespace {

using r42::sdk::transaction::Action;
using r42::sdk::transaction::Actions;
using r42::sdk::transaction::FinalizedTransfer;
using r42::sdk::transaction::FinalizedTransfers;
using r42::sdk::transaction::GetAccountRequest;
using r42::sdk::transaction::GetTransferRequest;
using r42::testing::LedgerCall;

// Builds a one-step transfer that moves amount 5 to account_bytes(2). The sender and the state can
// be overridden, so a case can plant a bad sender id or an out-of-range state such as 7. The int
// state is cast straight into the enum, so values the enum does not name still reach the message.
FinalizedTransfer transfer(std::uint64_t tx_id, std::string from = account_bytes(1), int state = 0) {
  FinalizedTransfer t;
  t.set_tx_id(tx_id);
  auto* step = t.add_transfer_steps();
  step->set_from_account_id(std::move(from));
  step->set_to_account_id(account_bytes(2));
  step->set_amount(5);
  t.set_state(static_cast<FinalizedTransfer::TransferState>(state));
  return t;
}

using TransferTest = GrpcClientTest;

// Every operation, raw or converted, single or list, must fail with NoSigner when the client has
// no signer, and must leave the fake ledger without a single recorded call.
TEST_F(TransferTest, EveryOperationNeedsASignerAndSendsNothingWithout) {
  // Passing std::nullopt builds the client without a signer, unlike the plain client() used
  // elsewhere.
  auto c = client(std::nullopt);
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { c->get_transfer(1); },
           [&] { c->get_raw_transfer(GetTransferRequest()); },
           [&] { c->list_transfers(TransferFilter::by_account(types::AccountId::from_root(1))); },
           [&] { c->list_raw_transfers(TransferFilter::by_context("c")); },
           [&] { c->get_action(1); },
           [&] { c->list_actions(ActionsFilter::by_context("n", "c")); },
           [&] { c->get_enhanced_transfer(1); },
           [&] { c->get_enhanced_transfers(TransferFilter::by_context("c")); },
       }) {
    // error_of runs the operation and hands back the R42Error it threw, or nothing when it
    // returned normally.
    auto e = error_of(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::NoSigner);
  }
  // This only holds if the signer check comes before anything is put on the wire.
  EXPECT_TRUE(ledger_.calls().empty());
}

TEST_F(TransferTest, RequestsCarryTheFilterFieldByField) {
  // Every method is stubbed with a convertible reply, so each call returns normally and only its
  // request bytes are under test.
  ledger_.on(query::GET_TRANSFER.path, Reply::ok(ReplyMessage(transfer(3))));
  ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(FinalizedTransfers())));
  // The action needs a target and a valid sender; otherwise get_action's conversion would throw
  // before the payload check finishes.
  Action action;
  action.mutable_target()->mutable_any_account();
  action.set_from_account(account_bytes(1));
  ledger_.on(query::GET_ACTION.path, Reply::ok(ReplyMessage(action)));
  ledger_.on(query::LIST_ACTIONS.path, Reply::ok(ReplyMessage(Actions())));
  auto c = client();
  const std::string account = account_bytes(1);
  // The payloads are protobuf wire bytes. A zero tx_id gives an empty payload, because proto3
  // omits default values. 300 is encoded as tag 0x08 (field 1, varint), then 300 & 0x7f = 0x2c
  // with the continuation bit set (0xac), then 300 >> 7 = 0x02. In "\x0a\x10" + account, field 1
  // carries 16 bytes of id; "\x20\x14" puts 20 in field 4, and "\x38" opens field 7, which holds
  // kMaxVarint.
  grpc_testing::expect_payloads(ledger_, {
      {"transfer 0", [&] { c->get_transfer(0); }, "/r42.sdk.R42QueryService/GetTransfer", ""},
      {"transfer 300", [&] { c->get_transfer(300); }, "/r42.sdk.R42QueryService/GetTransfer", "\x08\xac\x02"s},
      {"raw transfer as given",
       [&] {
         // The raw request is forwarded unchanged: tx_id 7 becomes "\x08\x07".
         GetTransferRequest request;
         request.set_tx_id(7);
         c->get_raw_transfer(request);
       },
       "/r42.sdk.R42QueryService/GetTransfer", "\x08\x07"s},
      {"transfers by_account with one account",
       [&] { c->list_transfers(TransferFilter::by_account(types::AccountId::from_root(1))); },
       "/r42.sdk.R42QueryService/ListTransfers", "\x0a\x10" + account + "\x20\x14\x38" + kMaxVarint},
      {"raw transfers by context, child accounts, limit 0",
       [&] {
         // include_child_accounts appears as "\x28\x01" and min_tx_id 2 as "\x30\x02". A limit of
         // 0 writes no field 4 at all, unlike the "\x20\x14" of the default filters.
         auto filter = TransferFilter::by_context("ctx");
         filter.filter.include_child_accounts = true;
         filter.limit = 0;
         filter.min_tx_id = 2;
         c->list_raw_transfers(filter);
       },
       "/r42.sdk.R42QueryService/ListTransfers", "\x12\x03" "ctx" "\x28\x01\x30\x02\x38"s + kMaxVarint},
      {"action 0", [&] { c->get_action(0); }, "/r42.sdk.R42QueryService/GetAction", ""},
      {"actions by context", [&] { c->list_actions(ActionsFilter::by_context("pay", "ctx")); },
       "/r42.sdk.R42QueryService/ListActions", "\x0a\x03" "pay" "\x1a\x03" "ctx" "\x20\x14\x30"s + kMaxVarint},
      {"actions of an account, no name",
       [&] { c->list_actions(ActionsFilter::by_account("", types::AccountId::from_root(1))); },
       "/r42.sdk.R42QueryService/ListActions", "\x12\x10" + account + "\x20\x14\x30" + kMaxVarint},
  });
}

// Raw results come back as received; views fail on the first record that does not convert, an
// account id before the state.
TEST_F(TransferTest, ConversionFailuresFailTheViewsOnly) {
  auto c = client();
  struct Case {
    std::string name;
    FinalizedTransfer bad;
    R42Error::Kind kind;
  };
  // The second case carries both a bad 15-byte sender and state 7, yet expects InvalidAccountId.
  // This shows the account id is converted before the state is checked.
  const Case cases[] = {
      {"state 7", transfer(2, account_bytes(1), 7), R42Error::Kind::InvalidTransaction},
      {"a 15-byte sender and state 7", transfer(2, std::string(15, '\x01'), 7), R42Error::Kind::InvalidAccountId},
  };
  for (const auto& k : cases) {
    ledger_.on(query::GET_TRANSFER.path, Reply::ok(ReplyMessage(k.bad)));
    // The raw call returns the unconvertible state 7 unchanged, so no validation happens on the
    // raw path.
    EXPECT_EQ(c->get_raw_transfer(GetTransferRequest()).state(), k.bad.state()) << k.name;
    auto single = error_of([&] { c->get_transfer(2); });
    ASSERT_TRUE(single) << k.name;
    EXPECT_EQ(single->kind(), k.kind) << k.name;

    // The bad record sits between two good ones, so the list view must reject the whole page
    // rather than skip the bad entry.
    FinalizedTransfers page;
    *page.add_transfers() = transfer(3);
    *page.add_transfers() = k.bad;
    *page.add_transfers() = transfer(1);
    ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(page)));
    // The raw list keeps all 3 records, including the bad one.
    EXPECT_EQ(c->list_raw_transfers(TransferFilter::by_context("c")).transfers_size(), 3) << k.name;
    auto listed = error_of([&] { c->list_transfers(TransferFilter::by_context("c")); });
    ASSERT_TRUE(listed) << k.name;
    EXPECT_EQ(listed->kind(), k.kind) << k.name;
  }

  // A good page keeps the server's order.
  FinalizedTransfers good;
  // The ids descend, so the result shows the server's order is kept without re-sorting.
  for (std::uint64_t id : {9u, 4u, 1u}) *good.add_transfers() = transfer(id);
  ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(good)));
  auto transfers = c->list_transfers(TransferFilter::by_context("c"));
  ASSERT_EQ(transfers.size(), 3u);
  EXPECT_EQ(transfers[0].tx_id, 9u);
  EXPECT_EQ(transfers[2].tx_id, 1u);

  // Actions: an open target converts; a 17-byte sender fails the list; a missing target is an
  // error, not a stop.
  Action open;
  open.set_tx_id(5);
  open.set_from_account(account_bytes(1));
  open.mutable_target()->mutable_any_account();
  // The copy shares tx_id and target with open; only the 17-byte sender differs, so the list fails
  // on the second action alone.
  Action long_sender = open;
  long_sender.set_from_account(std::string(17, '\x01'));
  Actions actions;
  *actions.add_actions() = open;
  *actions.add_actions() = long_sender;
  ledger_.on(query::LIST_ACTIONS.path, Reply::ok(ReplyMessage(actions)));
  auto e = error_of([&] { c->list_actions(ActionsFilter::by_context("n", "c")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), R42Error::Kind::InvalidAccountId);
  // The message comes from the account-id conversion, raised when the byte slice is not the
  // expected length.
  EXPECT_STREQ(e->what(), "invalid length for raw ID byte slice");

  ledger_.on(query::GET_ACTION.path, Reply::ok(ReplyMessage(open)));
  EXPECT_EQ(c->get_action(5).tx_id, 5u);
  // Clearing the target is enough to fail the conversion, with InvalidTransaction rather than an
  // account-id error.
  Action untargeted = open;
  untargeted.clear_target();
  ledger_.on(query::GET_ACTION.path, Reply::ok(ReplyMessage(untargeted)));
  auto missing = error_of([&] { c->get_action(5); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), R42Error::Kind::InvalidTransaction);
}

// --- Enhanced transfers ---------------------------------------------------------------------

// A transfer of the given steps (sending, receiving account id bytes), amounts 1, 2, ...
FinalizedTransfer transfer_of(std::uint64_t tx_id, const std::vector<std::pair<std::string, std::string>>& steps,
                              int state = 0) {
  FinalizedTransfer t;
  t.set_tx_id(tx_id);
  t.set_state(static_cast<FinalizedTransfer::TransferState>(state));
  // Pre-increment starts the amounts at 1 and numbers the steps 1, 2, ... in order. An empty step
  // list gives a transfer with no steps.
  std::uint64_t amount = 0;
  for (const auto& [from, to] : steps) {
    auto* step = t.add_transfer_steps();
    step->set_from_account_id(from);
    step->set_to_account_id(to);
    step->set_amount(++amount);
  }
  return t;
}

model::AccountInfo info(std::string id, std::string parent = "") {
  model::AccountInfo i;
  // std::to_string of the char prints its numeric value, so an id ending in byte 0x05 is named
  // "name of 5". An empty id is named "name of 0".
  i.set_public_name("name of " + std::to_string(id.empty() ? 0 : id.back()));
  i.set_account_id(std::move(id));
  i.set_parent_account_id(std::move(parent));
  i.set_code("EUR");
  i.set_decimal_places(2);
  return i;
}

// The ids of the account lookups among `calls`, in the order they arrived.
std::vector<std::string> looked_up(const std::vector<LedgerCall>& calls) {
  std::vector<std::string> ids;
  for (const auto& call : calls) {
    // Transfer and list calls are skipped; only account-detail lookups count.
    if (call.path != query::GET_ACCOUNT_INFO.path) continue;
    // As a side effect, each lookup is also checked to have reached the fake with a verified
    // signature.
    EXPECT_EQ(call.signature_verified, true);
    ids.push_back(call.payload<GetAccountRequest>().id());
  }
  return ids;
}

// Account a has the parent p, c a parent the fake does not know, b and p none. The fake answers
// the details it holds by id, any other id with NOT_FOUND.
class EnhancedTransferTest : public GrpcClientTest {
 protected:
  EnhancedTransferTest() {
    accounts_ = {{a, info(a, p)}, {b, info(b)}, {p, info(p)}, {c, info(c, unknown)}};
    // The handler reads accounts_ at call time, so entries added after construction, as at 257,
    // are still served.
    ledger_.on(query::GET_ACCOUNT_INFO.path, [this](const LedgerCall& call) {
      auto found = accounts_.find(call.payload<GetAccountRequest>().id());
      if (found == accounts_.end()) return Reply::error(grpc::StatusCode::NOT_FOUND, "no such account");
      return Reply::ok(ReplyMessage(found->second));
    });
  }

  const std::string a = account_bytes(1), b = account_bytes(2), c = account_bytes(3), p = account_bytes(9),
                    unknown = account_bytes(7);
  // Keys are raw id bytes; a, b, c, p and unknown are distinct account_bytes values.
  std::map<std::string, model::AccountInfo> accounts_;  // set before the first call
};

// Per step: the sending and receiving accounts together, then the parents of those that have
// one; the steps one after another, each account fetched again wherever it occurs.
TEST_F(EnhancedTransferTest, EachStepLooksUpItsAccountsThenTheirParents) {
  ledger_.on(query::GET_TRANSFER.path, Reply::ok(ReplyMessage(transfer_of(3, {{a, b}, {b, a}}))));
  auto client_ = client();
  // Steps a→b and b→a give two stages each: {a, b} together, then p, the parent of a; b has no
  // parent. That makes 6 lookups, because nothing is cached between steps.
  types::ExpandedTransfer transfer = client_->get_enhanced_transfer(3);

  auto calls = ledger_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/GetTransfer");
  EXPECT_EQ(calls[0].envelope().payload(), "\x08\x03"s);
  auto ids = looked_up(calls);
  ASSERT_EQ(ids.size(), 6u);
  // The two lookups of one stage may arrive in either order, so only their set is checked.
  EXPECT_THAT(std::vector(ids.begin(), ids.begin() + 2), ::testing::UnorderedElementsAre(a, b));
  EXPECT_EQ(ids[2], p);
  EXPECT_THAT(std::vector(ids.begin() + 3, ids.begin() + 5), ::testing::UnorderedElementsAre(a, b));
  EXPECT_EQ(ids[5], p);

  EXPECT_EQ(transfer.tx_id, 3u);
  ASSERT_EQ(transfer.steps.size(), 2u);
  EXPECT_EQ(transfer.steps[0].from.id, types::AccountId::from_root(1));
  EXPECT_EQ(transfer.steps[0].from.public_name, info(a).public_name());
  EXPECT_EQ(transfer.steps[0].from.code, "EUR");
  EXPECT_EQ(transfer.steps[0].to.id, types::AccountId::from_root(2));
  // The amounts 1 and 2 come from transfer_of's numbering, confirming the steps keep their order.
  EXPECT_EQ(transfer.steps[0].amount, 1u);
  EXPECT_EQ(transfer.steps[1].from.id, types::AccountId::from_root(2));
  EXPECT_EQ(transfer.steps[1].amount, 2u);
}

// A failed lookup only leaves its detail out; the conversion then fails where a step's own
// account is missing, never over a parent.
TEST_F(EnhancedTransferTest, FailedLookupsFailOnlyWhereAStepsOwnAccountIsMissing) {
  const std::string short_id(15, '\x01');
  // Lookups for id 5 succeed, but the details they return name a 15-byte id, so converting them
  // fails with InvalidAccountId rather than a missing-account error.
  accounts_[account_bytes(5)] = info(std::string(15, '\x05'));  // details naming a 15-byte id
  struct Case {
    std::string name;
    Reply reply;  // of GetTransfer
    std::optional<R42Error::Kind> error;
    std::vector<std::string> lookups;  // in order, those of one stage sorted
  };
  // A NOT_FOUND for a parent, such as unknown under c, still yields one step without error. A
  // NOT_FOUND for a step's own account, such as unknown or short_id, ends in InvalidTransaction.
  // Lookups for a step's accounts and their found parents still run before the failure.
  const Case cases[] = {
      {"no such transfer", Reply::error(grpc::StatusCode::NOT_FOUND, "no such transfer"), R42Error::Kind::Status, {}},
      {"no steps", Reply::ok(ReplyMessage(transfer_of(1, {}))), std::nullopt, {}},
      {"an unknown parent", Reply::ok(ReplyMessage(transfer_of(1, {{c, b}}))), std::nullopt, {c, b, unknown}},
      {"an unknown receiver", Reply::ok(ReplyMessage(transfer_of(1, {{a, unknown}}))),
       R42Error::Kind::InvalidTransaction, {a, unknown, p}},
      {"a 15-byte sender the server refuses", Reply::ok(ReplyMessage(transfer_of(1, {{short_id, b}}))),
       R42Error::Kind::InvalidTransaction, {short_id, b}},
      {"details naming a 15-byte id", Reply::ok(ReplyMessage(transfer_of(1, {{account_bytes(5), b}}))),
       R42Error::Kind::InvalidAccountId, {account_bytes(5), b}},
      {"state 7", Reply::ok(ReplyMessage(transfer_of(1, {{b, b}}, 7))), R42Error::Kind::InvalidTransaction,
       {b, b}},
  };
  auto client_ = client();
  for (const auto& k : cases) {
    ledger_.on(query::GET_TRANSFER.path, k.reply);
    // Clearing keeps each case's lookups separate from the previous case's.
    ledger_.clear_calls();
    auto e = error_of([&] {
      auto transfer = client_->get_enhanced_transfer(1);
      // This is reached only when no error is thrown: cases with lookups have one step, and the
      // empty cases have none.
      EXPECT_EQ(transfer.steps.size(), k.lookups.empty() ? 0u : 1u) << k.name;
    });
    if (k.error) {
      ASSERT_TRUE(e) << k.name;
      EXPECT_EQ(e->kind(), *k.error) << k.name;
    } else {
      EXPECT_FALSE(e) << k.name << ": " << e->what();
    }
    auto ids = looked_up(ledger_.calls());
    // Only the first two entries form one unordered stage, so both lists are normalised by
    // ordering that pair. Any third entry, a parent, is compared by position.
    if (ids.size() >= 2 && ids[1] < ids[0]) std::swap(ids[0], ids[1]);
    auto expected = k.lookups;
    if (expected.size() >= 2 && expected[1] < expected[0]) std::swap(expected[0], expected[1]);
    EXPECT_EQ(ids, expected) << k.name;
  }
}

TEST_F(EnhancedTransferTest, APageIsEnrichedWholeAndFailsAsAWhole) {
  auto client_ = client();
  // This filter produces the same ListTransfers payload as "transfers by_account" at 69, checked
  // again at 315.
  const auto filter = TransferFilter::by_account(types::AccountId::from_root(1));

  // The third transfer names an unknown account: all three are enriched, then the call fails.
  FinalizedTransfers page;
  *page.add_transfers() = transfer_of(9, {{a, b}});
  *page.add_transfers() = transfer_of(4, {{b, b}});
  *page.add_transfers() = transfer_of(1, {{b, unknown}});
  ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(page)));
  auto e = error_of([&] { client_->get_enhanced_transfers(filter); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), R42Error::Kind::InvalidTransaction);
  auto calls = ledger_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/ListTransfers");
  EXPECT_EQ(calls[0].envelope().payload(), "\x0a\x10" + a + "\x20\x14\x38" + kMaxVarint);
  auto ids = looked_up(calls);
  // The three transfers contribute {a, b, p}, {b, b} and {b, unknown}. Neither b nor unknown adds
  // a parent lookup. All 7 lookups happen, so the failure is raised only after the whole page was
  // enriched.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(a, b, p, b, b, b, unknown));

  // A good page keeps its order.
  page.mutable_transfers()->RemoveLast();
  *page.add_transfers() = transfer_of(1, {{b, a}});
  ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(page)));
  auto transfers = client_->get_enhanced_transfers(filter);
  ASSERT_EQ(transfers.size(), 3u);
  EXPECT_EQ(transfers[0].tx_id, 9u);
  EXPECT_EQ(transfers[1].tx_id, 4u);
  EXPECT_EQ(transfers[2].tx_id, 1u);
  // The replacement step b→a ends at a, built from account_bytes(1), which converts to
  // from_root(1).
  EXPECT_EQ(transfers[2].steps.at(0).to.id, types::AccountId::from_root(1));

  // An empty page costs no lookup.
  ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(FinalizedTransfers())));
  ledger_.clear_calls();
  EXPECT_TRUE(client_->get_enhanced_transfers(filter).empty());
  // The single call is ListTransfers itself; an empty page triggers no account lookups.
  EXPECT_EQ(ledger_.calls().size(), 1u);
}

}  // namespace
}  // namespace r42::sdk::grpc_testing
