// Transfer and action lookups and lists over gRPC against the fake ledger. Built only where the
// fake ledger is part of the testing library.
#if __has_include("r42/testing/fake_ledger.hpp")

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "grpc_client_fixture.hpp"
#include "r42/protos/services.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk {
namespace {

namespace query = protos::services::query;
using grpc_testing::error_of;
using grpc_testing::GrpcClientTest;
using r42::sdk::transaction::Action;
using r42::sdk::transaction::Actions;
using r42::sdk::transaction::FinalizedTransfer;
using r42::sdk::transaction::FinalizedTransfers;
using r42::sdk::transaction::GetTransferRequest;
using r42::testing::Reply;
using r42::testing::ReplyMessage;
using TransferFilter = builders::TxnFilter<builders::TransferFilter>;
using ActionsFilter = builders::TxnFilter<builders::ActionsFilter>;

using namespace std::string_literals;

std::string account_bytes(std::uint64_t root) { return types::AccountId::from_root(root).to_be_string(); }

// The varint of the largest transaction id.
const std::string kMaxVarint = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s;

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

TEST_F(TransferTest, EveryOperationNeedsASignerAndSendsNothingWithout) {
  auto c = client(std::nullopt);
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { c->get_transfer(1); },
           [&] { c->get_raw_transfer(GetTransferRequest()); },
           [&] { c->list_transfers(TransferFilter::by_account(types::AccountId::from_root(1))); },
           [&] { c->list_raw_transfers(TransferFilter::by_context("c")); },
           [&] { c->get_action(1); },
           [&] { c->list_actions(ActionsFilter::by_context("n", "c")); },
       }) {
    auto e = error_of(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::NoSigner);
  }
  EXPECT_TRUE(ledger_.calls().empty());
}

TEST_F(TransferTest, RequestsCarryTheFilterFieldByField) {
  ledger_.on(query::GET_TRANSFER.path, Reply::ok(ReplyMessage(transfer(3))));
  ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(FinalizedTransfers())));
  Action action;
  action.mutable_target()->mutable_any_account();
  action.set_from_account(account_bytes(1));
  ledger_.on(query::GET_ACTION.path, Reply::ok(ReplyMessage(action)));
  ledger_.on(query::LIST_ACTIONS.path, Reply::ok(ReplyMessage(Actions())));
  auto c = client();
  const std::string account = account_bytes(1);
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string path;
    std::string payload;
  };
  const Case cases[] = {
      {"transfer 0", [&] { c->get_transfer(0); }, "/r42.sdk.R42QueryService/GetTransfer", ""},
      {"transfer 300", [&] { c->get_transfer(300); }, "/r42.sdk.R42QueryService/GetTransfer", "\x08\xac\x02"s},
      {"raw transfer as given",
       [&] {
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
  };
  for (const auto& k : cases) {
    ledger_.clear_calls();
    k.call();
    auto calls = ledger_.calls();
    ASSERT_EQ(calls.size(), 1u) << k.name;
    EXPECT_EQ(calls[0].path, k.path) << k.name;
    EXPECT_TRUE(calls[0].signature_verified) << k.name;
    EXPECT_EQ(calls[0].envelope().payload(), k.payload) << k.name;
  }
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
  const Case cases[] = {
      {"state 7", transfer(2, account_bytes(1), 7), R42Error::Kind::InvalidTransaction},
      {"a 15-byte sender and state 7", transfer(2, std::string(15, '\x01'), 7), R42Error::Kind::InvalidAccountId},
  };
  for (const auto& k : cases) {
    ledger_.on(query::GET_TRANSFER.path, Reply::ok(ReplyMessage(k.bad)));
    EXPECT_EQ(c->get_raw_transfer(GetTransferRequest()).state(), k.bad.state()) << k.name;
    auto single = error_of([&] { c->get_transfer(2); });
    ASSERT_TRUE(single) << k.name;
    EXPECT_EQ(single->kind(), k.kind) << k.name;

    FinalizedTransfers page;
    *page.add_transfers() = transfer(3);
    *page.add_transfers() = k.bad;
    *page.add_transfers() = transfer(1);
    ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(page)));
    EXPECT_EQ(c->list_raw_transfers(TransferFilter::by_context("c")).transfers_size(), 3) << k.name;
    auto listed = error_of([&] { c->list_transfers(TransferFilter::by_context("c")); });
    ASSERT_TRUE(listed) << k.name;
    EXPECT_EQ(listed->kind(), k.kind) << k.name;
  }

  // A good page keeps the server's order.
  FinalizedTransfers good;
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
  Action long_sender = open;
  long_sender.set_from_account(std::string(17, '\x01'));
  Actions actions;
  *actions.add_actions() = open;
  *actions.add_actions() = long_sender;
  ledger_.on(query::LIST_ACTIONS.path, Reply::ok(ReplyMessage(actions)));
  auto e = error_of([&] { c->list_actions(ActionsFilter::by_context("n", "c")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), R42Error::Kind::InvalidAccountId);
  EXPECT_STREQ(e->what(), "invalid length for raw ID byte slice");

  ledger_.on(query::GET_ACTION.path, Reply::ok(ReplyMessage(open)));
  EXPECT_EQ(c->get_action(5).tx_id, 5u);
  Action untargeted = open;
  untargeted.clear_target();
  ledger_.on(query::GET_ACTION.path, Reply::ok(ReplyMessage(untargeted)));
  auto missing = error_of([&] { c->get_action(5); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), R42Error::Kind::InvalidTransaction);
}

}  // namespace
}  // namespace r42::sdk

#endif
