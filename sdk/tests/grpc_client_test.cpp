// The gRPC ledger client against the fake ledger.
#include "r42/sdk/grpc_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>

#include "r42/protos/services.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "grpc_client_fixture.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::grpc_testing {
namespace {

namespace tx = protos::services::tx;
using r42::sdk::transaction::GetAccountRequest;
using r42::sdk::transaction::IndexedAccount;
using r42::sdk::transaction::TransactionError;
using r42::sdk::transaction::TransactionResponse;
using r42::testing::FakeLedger;
using r42::testing::LedgerCall;
using r42::testing::ScratchDir;
using std::chrono::milliseconds;

types::AccountId root(std::uint64_t index) { return types::AccountId::from_root(index); }

// The account the fake holds under `id`: its balance tells which it is.
IndexedAccount indexed(const std::string& id, std::uint64_t balance) {
  IndexedAccount a;
  a.set_id(id);
  a.set_balance(balance);
  a.mutable_instrument()->set_code("EUR");
  return a;
}

TEST_F(GrpcClientTest, SignedOperationsNeedASignerAndSendNothingWithout) {
  ledger_.set_default(Reply::ok(ReplyMessage(IndexedAccount())));
  auto c = client(std::nullopt);
  auto page = [] { return builders::PageBuilder<NameOrOwner>{NameOrOwner::by_name("a")}; };
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { c->signer(); },
           [&] { c->get_indexed_account(root(1)); },
           [&] { c->get_account(root(1)); },
           [&] { c->get_account_info(root(1)); },
           [&] { c->get_raw_account_info(GetAccountRequest()); },
           [&] { c->list_accounts(page()); },
           [&] { c->observe_accounts({}); },
           [&] { c->observe_transfers({}); },
           [&] { c->observe_transactions({}); },
           [&] { c->observe_actions(builders::AccountFilter<builders::NamedAction>::name("x")); },
           [&] { c->observe_raw_actions(builders::AccountFilter<builders::NamedAction>::name("x")); },
           [&] { c->observe_resources(ObserveResourcesRequest()); },
           [&] { c->observe_metrics({}); },
       }) {
    auto e = error_of(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), R42Error::Kind::NoSigner);
    EXPECT_STREQ(e->what(), "Signer required");
  }
  EXPECT_TRUE(ledger_.calls().empty());

  c->set_signer(test_signer());
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(indexed(root(1).to_be_string(), 5))));
  EXPECT_EQ(c->get_indexed_account(root(1)).balance(), 5u);
}

TEST_F(GrpcClientTest, ChainQueriesAndSubmissionsWorkWithoutASigner) {
  r42::sdk::ChainInfo info;
  info.set_block_height(42);
  r42::sdk::OfflineKey key;
  key.set_offline_pk(std::string("\x00\x01\xff", 3));
  ledger_.on(query::GET_CHAIN_INFO.path, Reply::ok(ReplyMessage(info)));
  ledger_.on(query::GET_OFFLINE_KEY.path, Reply::ok(ReplyMessage(key)));
  TransactionResponse accepted;
  accepted.set_tx_id(9);
  ledger_.on(tx::CREATE_TRANSACTION.path, Reply::ok(ReplyMessage(accepted)));

  auto c = client(std::nullopt);
  EXPECT_EQ(c->get_block_height(), 42u);
  EXPECT_EQ(c->get_offline_key(), std::string("\x00\x01\xff", 3));
  RequestEnvelope envelope;
  envelope.set_payload("already signed");
  EXPECT_EQ(c->create_transaction(envelope).tx_id(), 9u);

  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/GetChainInfo");
  EXPECT_EQ(calls[0].request, "");
  EXPECT_EQ(calls[1].path, "/r42.sdk.R42QueryService/GetOfflineKey");
  EXPECT_EQ(calls[2].path, "/r42.sdk.R42TxService/CreateTransaction");
  EXPECT_EQ(calls[2].envelope().payload(), "already signed");  // passed on unchanged
}

// The calls of both services, signed or not, unary or streaming, go over the one connection
// and carry the bearer token.
TEST_F(GrpcClientTest, BothServicesShareOneConnectionAndTheBearerToken) {
  ledger_.on(query::GET_CHAIN_INFO.path, Reply::ok(ReplyMessage(r42::sdk::ChainInfo())));
  ledger_.on(tx::CREATE_TRANSACTION.path, Reply::ok(ReplyMessage(TransactionResponse())));
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(indexed(root(1).to_be_string(), 1))));
  ledger_.on(query::OBSERVE_METRICS.path, Reply::stream({}));
  auto c = GrpcClient::new_with_access_token(rpc::Endpoint::plaintext(ledger_.address()), test_signer(), "tok");
  c->get_block_height();
  c->create_transaction(RequestEnvelope());
  c->get_indexed_account(root(1));
  EXPECT_FALSE(c->observe_metrics({}).next());

  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FALSE(calls[0].peer.empty());
  for (const auto& call : calls) {
    EXPECT_EQ(call.peer, calls[0].peer) << call.path;
    EXPECT_EQ(call.header("authorization"), "Bearer tok") << call.path;
  }
}

TEST_F(GrpcClientTest, AccountLookupsSignTheirRequestAndPassServerStatusesThrough) {
  const types::AccountId id = root(3);
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(indexed(id.to_be_string(), 7))));
  auto c = client();
  types::Account account = c->get_account(id);
  EXPECT_EQ(c->get_indexed_account(id).balance(), 7u);

  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/GetIndexedAccount");
  EXPECT_EQ(calls[0].signature_verified, true);
  EXPECT_EQ(calls[0].envelope().payload(), "\x0a\x10" + id.to_be_string());
  EXPECT_EQ(calls[0].envelope().signature().public_key(), c->signer().public_key());

  // A reply that is no valid account fails the view, not the raw lookup.
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(indexed(std::string(15, '\x01'), 1))));
  EXPECT_EQ(c->get_indexed_account(id).id().size(), 15u);
  EXPECT_EQ(error_of([&] { c->get_account(id); })->kind(), R42Error::Kind::InvalidAccountId);

  ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no such account"));
  ledger_.on(query::GET_ACCOUNT_INFO.path, Reply::error(grpc::StatusCode::NOT_FOUND, "no such account"));
  for (auto f : std::initializer_list<std::function<void()>>{
           [&] { c->get_account(id); },
           [&] { c->get_account_info(id); },
       }) {
    auto e = error_of(f);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->kind(), R42Error::Kind::Status);
    EXPECT_EQ(e->cause<RpcStatus>()->code(), StatusCode::NotFound);
    EXPECT_EQ(e->cause<RpcStatus>()->message(), "no such account");
  }

  // The raw account-info request goes out exactly as given.
  r42::sdk::model::AccountInfo info;
  info.set_account_id(id.to_be_string());
  ledger_.on(query::GET_ACCOUNT_INFO.path, Reply::ok(ReplyMessage(info)));
  GetAccountRequest odd;
  odd.set_id("abc");
  c->get_raw_account_info(odd);
  EXPECT_EQ(ledger_.calls().back().payload<GetAccountRequest>().id(), "abc");
  EXPECT_EQ(c->get_account_info(id).parent_account_id, id);  // an empty parent: its own
}

TEST_F(GrpcClientTest, CreateTransactionFailsOnAnErrorInTheReply) {
  struct Case {
    std::string name;
    std::optional<TransactionError> error;
    std::string text;  // empty: accepted
  };
  TransactionError frozen;
  frozen.set_code(TransactionError::ACCOUNT_FROZEN);
  frozen.set_message("acct frozen");
  const Case cases[] = {
      {"no error", std::nullopt, ""},
      {"frozen", frozen, "AccountFrozen: acct frozen"},
      {"present but empty", TransactionError(), "Unknown: "},
  };
  auto c = client();
  for (const auto& k : cases) {
    TransactionResponse reply;
    reply.set_tx_id(11);
    if (k.error) *reply.mutable_error() = *k.error;
    ledger_.on(tx::CREATE_TRANSACTION.path, Reply::ok(ReplyMessage(reply)));
    if (k.text.empty()) {
      EXPECT_EQ(c->create_transaction(RequestEnvelope()).tx_id(), 11u) << k.name;
      continue;
    }
    auto e = error_of([&] { c->create_transaction(RequestEnvelope()); });
    ASSERT_TRUE(e) << k.name;
    EXPECT_EQ(e->kind(), R42Error::Kind::Transaction) << k.name;
    EXPECT_STREQ(e->what(), k.text.c_str()) << k.name;
  }

  // A bulk reply comes back whole, errors included, also for an empty batch.
  BulkTransactionsResponse bulk;
  bulk.add_responses()->mutable_error()->set_message("x");
  bulk.add_responses()->set_tx_id(2);
  ledger_.on(tx::BULK_CREATE_TRANSACTIONS.path, Reply::ok(ReplyMessage(bulk)));
  auto reply = c->bulk_create_transactions(BulkTransactions());
  ASSERT_EQ(reply.responses_size(), 2);
  EXPECT_EQ(reply.responses(1).tx_id(), 2u);
  EXPECT_EQ(ledger_.calls().back().path, "/r42.sdk.R42TxService/BulkCreateTransactions");
}

TEST_F(GrpcClientTest, AccountListKeepsRecordOrderAndFailsOnTheFirstFailedLookup) {
  // Records a, c, (a 15-byte id), b, (16 bytes that are no account id), a; the lookup of the
  // first record answers last.
  const std::string a = root(1).to_be_string(), b = root(2).to_be_string(), c = root(3).to_be_string();
  std::string not_an_id(16, '\0');
  not_an_id.back() = '\x08';
  ListAccountMetadataResponse listing;
  for (const auto& id : {a, c, std::string(15, '\x01'), b, not_an_id, a}) listing.add_accounts()->set_id(id);
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(listing)));
  // Once `failing` is set, the lookup of c fails and the one of b would take long; once
  // `undecodable` is set, c's reply does not decode and a's lookup would take long as well. The
  // failing reply of c comes after 100 ms, once every lookup of the list has reached the ledger.
  std::atomic<bool> failing{false};
  std::atomic<bool> undecodable{false};
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, [&](const LedgerCall& call) {
    std::string id = call.payload<GetAccountRequest>().id();
    if (id == c && (undecodable || failing)) {
      Reply reply = undecodable ? Reply::ok(ReplyMessage(std::string("\x08", 1)))
                                : Reply::error(grpc::StatusCode::PERMISSION_DENIED, "not yours");
      reply.delay = milliseconds(100);
      return reply;
    }
    Reply reply = Reply::ok(ReplyMessage(indexed(id, 1)));
    reply.delay = milliseconds(id == a ? (undecodable ? 60'000 : 200) : id == b && failing ? 60'000 : 10);
    return reply;
  });
  // Whether the lookup of `id` ended cancelled. A lookup that the failed list cancelled before
  // its request came carries no id: it is passed over.
  const auto cancelled = [&](const std::string& id) {
    return ledger_.wait_until([&](const std::vector<LedgerCall>& sofar) {
      for (const auto& call : sofar) {
        if (call.path == query::GET_INDEXED_ACCOUNT.path && call.received &&
            call.payload<GetAccountRequest>().id() == id) {
          return call.cancelled;
        }
      }
      return false;
    });
  };

  auto client_ = client();
  builders::PageBuilder<NameOrOwner> page{NameOrOwner::by_owner("key"), std::nullopt, 5u};
  auto accounts = client_->list_accounts(page);
  std::vector<types::AccountId> ids;
  for (const auto& account : accounts) ids.push_back(account.id);
  EXPECT_EQ(ids, (std::vector<types::AccountId>{root(1), root(3), root(2), root(1)}));
  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 5u);
  auto sent = calls[0].payload<ListAccountMetadataRequest>();
  EXPECT_EQ(sent.owner(), "key");
  EXPECT_EQ(sent.page().limit(), 5u);

  // The failure fails the whole list at once and cancels the lookup of b still in flight.
  failing = true;
  ledger_.clear_calls();
  auto e = error_of([&] { client_->list_accounts(page); });
  ASSERT_TRUE(e);
  ASSERT_EQ(e->kind(), R42Error::Kind::Status);
  EXPECT_EQ(e->cause<RpcStatus>()->code(), StatusCode::PermissionDenied);
  EXPECT_EQ(e->cause<RpcStatus>()->message(), "not yours");
  EXPECT_TRUE(cancelled(b));

  // A reply that does not decode fails the list as it comes, with the decoder's text, before
  // the replies of the records in front of it: the lookups of a and b are cancelled.
  undecodable = true;
  ledger_.clear_calls();
  e = error_of([&] { client_->list_accounts(page); });
  ASSERT_TRUE(e);
  ASSERT_EQ(e->kind(), R42Error::Kind::Status);
  EXPECT_EQ(e->cause<RpcStatus>()->code(), StatusCode::Internal);
  EXPECT_TRUE(e->cause<RpcStatus>()->message().starts_with("failed to decode Protobuf message: "))
      << e->cause<RpcStatus>()->message();
  EXPECT_TRUE(cancelled(a));
  EXPECT_TRUE(cancelled(b));
  undecodable = false;

  // No records: no lookups.
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(ListAccountMetadataResponse())));
  ledger_.clear_calls();
  EXPECT_TRUE(client_->list_accounts(page).empty());
  EXPECT_EQ(ledger_.calls().size(), 1u);
}

// A query answered UNAVAILABLE goes again after a back-off, four times at most (the lookups'
// rule, and nothing of gRPC's own beneath it); a transaction does not, since the ledger may
// have taken it. A lookup of a list goes by the same rule.
TEST_F(GrpcClientTest, QueriesAnsweredUnavailableGoAgainAndTransactionsDoNot) {
  const std::string a = root(1).to_be_string(), b = root(2).to_be_string();
  ListAccountMetadataResponse listing;
  for (const auto& id : {a, b}) listing.add_accounts()->set_id(id);
  ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(listing)));
  // The lookup of b fails until `failures` runs out.
  std::atomic<int> failures{0};
  ledger_.on(query::GET_INDEXED_ACCOUNT.path, [&](const LedgerCall& call) {
    std::string id = call.payload<GetAccountRequest>().id();
    if (id == b && failures.fetch_sub(1) > 0) return Reply::error(grpc::StatusCode::UNAVAILABLE, "busy");
    return Reply::ok(ReplyMessage(indexed(id, id == a ? 1 : 2)));
  });
  ledger_.on(tx::CREATE_TRANSACTION.path, Reply::error(grpc::StatusCode::UNAVAILABLE, "busy"));
  auto c = client();
  auto lookups_of_b = [&] {
    std::size_t n = 0;
    for (const auto& call : ledger_.calls()) {
      n += call.path == query::GET_INDEXED_ACCOUNT.path && call.payload<GetAccountRequest>().id() == b;
    }
    return n;
  };

  failures = 4;
  EXPECT_EQ(c->get_account(root(2)).balance, 2u);
  EXPECT_EQ(lookups_of_b(), 5u);
  ledger_.clear_calls();
  failures = 1000;
  EXPECT_EQ(grpc_testing::status_thrown([&] { c->get_account(root(2)); }).code(), StatusCode::Unavailable);
  EXPECT_EQ(lookups_of_b(), 5u);

  ledger_.clear_calls();
  auto e = error_of([&] { c->create_transaction(RequestEnvelope()); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), R42Error::Kind::OutcomeUnknown);
  EXPECT_EQ(ledger_.calls().size(), 1u);

  builders::PageBuilder<NameOrOwner> page{NameOrOwner::by_owner("key")};
  ledger_.clear_calls();
  failures = 3;
  auto accounts = c->list_accounts(page);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].balance, 1u);
  EXPECT_EQ(accounts[1].balance, 2u);
  EXPECT_EQ(lookups_of_b(), 4u);
  // A lookup that never gets through fails the list after its last round.
  ledger_.clear_calls();
  failures = 1000;
  EXPECT_EQ(grpc_testing::status_thrown([&] { c->list_accounts(page); }).message(), "busy");
  EXPECT_EQ(lookups_of_b(), 5u);
}

TEST_F(GrpcClientTest, ObservationsDeliverOneItemPerMessage) {
  auto c = client();

  // Refused at once: the operation itself fails.
  ledger_.on(query::OBSERVE_ACCOUNTS.path, Reply::error(grpc::StatusCode::PERMISSION_DENIED, "no"));
  auto refused = error_of([&] { c->observe_accounts({}); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->cause<RpcStatus>()->code(), StatusCode::PermissionDenied);

  // An empty batch is an empty list; a batch that does not convert is an error item, and the
  // stream goes on.
  FinalizedTransactions empty, bad;
  bad.add_transactions();
  ledger_.on(query::OBSERVE_ACCOUNTS.path, Reply::stream({ReplyMessage(empty), ReplyMessage(bad), ReplyMessage(empty)}));
  auto updates = c->observe_accounts(builders::AccountFilter<>().starting_from(0));
  auto first = updates.next();
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((*first)->empty());
  auto second = updates.next();
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ(second->error().kind(), R42Error::Kind::InvalidTransaction);
  auto third = updates.next();
  ASSERT_TRUE(third && *third);
  EXPECT_FALSE(updates.next());
  auto call = ledger_.calls().back();
  EXPECT_EQ(call.signature_verified, true);
  EXPECT_TRUE(call.payload<ObserveAccountsRequest>().has_starting_from());

  // Metrics come as received; transactions and transfers share one method.
  TransactionMetrics metrics;
  metrics.set_transfer_count(3);
  ledger_.on(query::OBSERVE_METRICS.path, Reply::stream({ReplyMessage(metrics)}));
  auto stream = c->observe_metrics({});
  auto item = stream.next();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->transfer_count(), 3u);
  EXPECT_FALSE(stream.next());

  ledger_.on(query::OBSERVE_TRANSFERS.path, Reply::stream({}));
  ledger_.clear_calls();
  EXPECT_FALSE(c->observe_transactions({}).next());
  EXPECT_FALSE(c->observe_transfers({}).next());
  auto calls = ledger_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/r42.sdk.R42QueryService/ObserveTransfers");
  EXPECT_EQ(calls[1].path, calls[0].path);
  EXPECT_EQ(calls[0].envelope().payload(), calls[1].envelope().payload());
}

}  // namespace
}  // namespace r42::sdk::grpc_testing
