// Every operation of the ledger client interface, called on the gRPC client against the fake
// ledger, reaches the service methods it is meant to, in that order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "grpc_client_fixture.hpp"
#include "r42/protos/services.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::grpc_testing {
namespace {

namespace tx = protos::services::tx;
using Named = builders::AccountFilter<builders::NamedAction>;

// Builds the account id for root index `index`; the replies and the calls below use roots 1, 2 and
// 5.
types::AccountId root(std::uint64_t index) { return types::AccountId::from_root(index); }

// A finalized transfer with tx id 4 and one step moving amount 3 from root 1 to root 2. The id 4
// is the one that get_transfer and get_enhanced_transfer ask for below. Each enhance operation
// that is fed this transfer is expected to reach GetAccountInfo.
transaction::FinalizedTransfer one_step_transfer() {
  transaction::FinalizedTransfer t;
  t.set_tx_id(4);
  auto* step = t.add_transfer_steps();
  step->set_from_account_id(root(1).to_be_string());
  step->set_to_account_id(root(2).to_be_string());
  step->set_amount(3);
  return t;
}

// Replies with which every operation succeeds.
class OperationsTest : public GrpcClientTest {
 protected:
  // Registers a successful reply on every service path that the test below expects some operation
  // to reach. The replies are keyed by path alone, so one reply serves every operation that shares
  // a method.
  OperationsTest() {
    // One CreateTransaction reply, with tx id 1 and created account root 5, answers all the
    // operations whose expected path is CreateTransaction, from create_transaction to
    // redeem_token.
    transaction::TransactionResponse accepted;
    accepted.set_tx_id(1);
    accepted.set_account_created(root(5).to_be_string());
    ledger_.on(tx::CREATE_TRANSACTION.path, Reply::ok(ReplyMessage(accepted)));
    ledger_.on(tx::BULK_CREATE_TRANSACTIONS.path, Reply::ok(ReplyMessage(BulkTransactionsResponse())));
    ledger_.on(query::GET_CHAIN_INFO.path, Reply::ok(ReplyMessage(ChainInfo())));
    ledger_.on(query::GET_OFFLINE_KEY.path, Reply::ok(ReplyMessage(OfflineKey())));

    // An indexed account root 1 with instrument code "EUR", returned to get_account and
    // get_indexed_account, and to the second call of list_accounts.
    transaction::IndexedAccount account;
    account.set_id(root(1).to_be_string());
    account.mutable_instrument()->set_code("EUR");
    ledger_.on(query::GET_INDEXED_ACCOUNT.path, Reply::ok(ReplyMessage(account)));
    model::AccountInfo info;
    info.set_account_id(root(1).to_be_string());
    ledger_.on(query::GET_ACCOUNT_INFO.path, Reply::ok(ReplyMessage(info)));
    // The listing holds one account, root 1. The list_accounts case below expects a
    // GetIndexedAccount call after ListAccountMetadata.
    ListAccountMetadataResponse listing;
    listing.add_accounts()->set_id(root(1).to_be_string());
    ledger_.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(listing)));

    // GetTransfer and ListTransfers both return the one-step transfer. The enhanced variants of
    // these operations expect GetAccountInfo after them.
    ledger_.on(query::GET_TRANSFER.path, Reply::ok(ReplyMessage(one_step_transfer())));
    transaction::FinalizedTransfers transfers;
    *transfers.add_transfers() = one_step_transfer();
    ledger_.on(query::LIST_TRANSFERS.path, Reply::ok(ReplyMessage(transfers)));
    // An action from root 1 that targets any account, returned by GetAction.
    transaction::Action action;
    action.set_from_account(root(1).to_be_string());
    action.mutable_target()->mutable_any_account();
    ledger_.on(query::GET_ACTION.path, Reply::ok(ReplyMessage(action)));
    // The remaining queries reply with default, empty messages; the test checks only that each
    // call succeeds and which paths it reaches.
    ledger_.on(query::LIST_ACTIONS.path, Reply::ok(ReplyMessage(transaction::Actions())));
    ledger_.on(query::LIST_TRANSACTIONS.path, Reply::ok(ReplyMessage(FinalizedTransactions())));
    ledger_.on(query::GROUP_TRANSACTIONS.path, Reply::ok(ReplyMessage(GroupedFinalizedTransactions())));

    ledger_.on(query::GET_BANK.path, Reply::ok(ReplyMessage(model::Bank())));
    ledger_.on(query::LIST_BANKS.path, Reply::ok(ReplyMessage(ListBanksResponse())));
    ledger_.on(query::GET_ROLE.path, Reply::ok(ReplyMessage(Role())));
    ledger_.on(query::LIST_ROLES.path, Reply::ok(ReplyMessage(ListRolesResponse())));
    ledger_.on(query::GET_ROLE_BINDING.path, Reply::ok(ReplyMessage(RoleBinding())));
    ledger_.on(query::LIST_ROLE_BINDINGS.path, Reply::ok(ReplyMessage(ListRoleBindingsResponse())));
    ledger_.on(query::GET_ACCOUNT_SET.path, Reply::ok(ReplyMessage(model::AccountSet())));
    ledger_.on(query::LIST_ACCOUNT_SETS.path, Reply::ok(ReplyMessage(ListAccountSetsResponse())));
    ledger_.on(query::GET_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(model::AccountMetadata())));

    // Each observe method gets a stream with no items. observe_transactions shares
    // ObserveTransfers and observe_raw_actions shares ObserveActions, so these five registrations
    // cover the seven observe operations.
    for (const auto* method : {&query::OBSERVE_ACCOUNTS, &query::OBSERVE_TRANSFERS, &query::OBSERVE_ACTIONS,
                               &query::OBSERVE_RESOURCES, &query::OBSERVE_METRICS}) {
      ledger_.on(method->path, Reply::stream({}));
    }
  }
};

// The paths of the calls the fake received, each once, in the order of their first call.
std::vector<std::string> paths_reached(const std::vector<r42::testing::LedgerCall>& calls) {
  // Keeps the first occurrence of each path and drops the repeats, so the result records the order
  // of first calls and not how many calls were made. For example, the calls [ListTransfers,
  // GetAccountInfo, GetAccountInfo] become [ListTransfers, GetAccountInfo].
  std::vector<std::string> paths;
  for (const auto& call : calls) {
    if (std::find(paths.begin(), paths.end(), call.path) == paths.end()) paths.push_back(call.path);
  }
  return paths;
}

// Calls every operation once through the R42CoreClient interface. Each call must throw no R42Error
// and must reach exactly its listed paths, in order.
TEST_F(OperationsTest, EveryOperationReachesItsMethods) {
  // The expected paths are spelled out as literal strings rather than taken from the protos
  // constants, so a change to any method's wire name fails here.
  const std::string create = "/r42.sdk.R42TxService/CreateTransaction";
  const std::string account_info = "/r42.sdk.R42QueryService/GetAccountInfo";
  const std::string get_transfer = "/r42.sdk.R42QueryService/GetTransfer";
  const std::string list_transfers = "/r42.sdk.R42QueryService/ListTransfers";
  const std::string list_metadata = "/r42.sdk.R42QueryService/ListAccountMetadata";
  const std::string indexed_account = "/r42.sdk.R42QueryService/GetIndexedAccount";

  // One row per operation: a label for failure messages, the expected distinct paths in first-call
  // order, and the call itself.
  struct Operation {
    std::string name;
    // An empty list means the operation must make no call to the fake at all; signer, set_signer
    // and signed_transaction are the three rows with no paths.
    std::vector<std::string> paths;  // none for the operations that send nothing
    // The call takes the interface type, and the GrpcClient is passed in as *client_, so every row
    // calls through R42CoreClient.
    std::function<void(R42CoreClient&)> call;
  };
  // In the interface's order.
  const Operation operations[] = {
      {"signer", {}, [](R42CoreClient& c) { c.signer(); }},
      {"set_signer", {}, [](R42CoreClient& c) { c.set_signer(test_signer()); }},
      {"signed_transaction", {}, [](R42CoreClient& c) { c.signed_transaction(transaction::TransactionData(), ""); }},
      {"create_transaction", {create}, [](R42CoreClient& c) { c.create_transaction(RequestEnvelope()); }},
      {"bulk_create_transactions",
       {"/r42.sdk.R42TxService/BulkCreateTransactions"},
       [](R42CoreClient& c) { c.bulk_create_transactions(BulkTransactions()); }},
      {"transfer", {create}, [](R42CoreClient& c) { c.transfer(transaction::CreateTransfer(), ""); }},
      {"create_account", {create},
       [](R42CoreClient& c) { c.create_account(transaction::CreateLedgerAccount(), ""); }},
      {"initiate_transfer", {create},
       [](R42CoreClient& c) { c.initiate_transfer(transaction::CreateTransfer(), ""); }},
      {"commit_transfer", {create}, [](R42CoreClient& c) { c.commit_transfer(1, true, ""); }},
      {"freeze_account", {create}, [](R42CoreClient& c) { c.freeze_account(root(1), true, ""); }},
      {"set_account_limit", {create}, [](R42CoreClient& c) { c.set_account_limit(root(1), 5, ""); }},
      {"set_account_instrument", {create},
       [](R42CoreClient& c) { c.set_account_instrument(root(1), "EUR", 2, std::nullopt, ""); }},
      {"action", {create}, [](R42CoreClient& c) { c.action(transaction::InvokeAction(), ""); }},
      {"documents", {create}, [](R42CoreClient& c) { c.documents(DocumentOperations(), ""); }},
      {"create_token", {create}, [](R42CoreClient& c) { c.create_token(root(1), 5, std::nullopt, ""); }},
      {"redeem_token", {create},
       [](R42CoreClient& c) { c.redeem_token(transaction::RedeemableToken(), root(1), ""); }},
      {"get_block_height", {"/r42.sdk.R42QueryService/GetChainInfo"}, [](R42CoreClient& c) { c.get_block_height(); }},
      {"get_offline_key", {"/r42.sdk.R42QueryService/GetOfflineKey"}, [](R42CoreClient& c) { c.get_offline_key(); }},
      {"get_account", {indexed_account}, [](R42CoreClient& c) { c.get_account(root(1)); }},
      {"get_indexed_account", {indexed_account}, [](R42CoreClient& c) { c.get_indexed_account(root(1)); }},
      {"get_account_info", {account_info}, [](R42CoreClient& c) { c.get_account_info(root(1)); }},
      {"get_raw_account_info", {account_info},
       [](R42CoreClient& c) { c.get_raw_account_info(transaction::GetAccountRequest()); }},
      {"list_accounts", {list_metadata, indexed_account},
       [](R42CoreClient& c) { c.list_accounts({NameOrOwner::by_name("a")}); }},
      {"get_transfer", {get_transfer}, [](R42CoreClient& c) { c.get_transfer(4); }},
      {"get_raw_transfer", {get_transfer},
       [](R42CoreClient& c) { c.get_raw_transfer(transaction::GetTransferRequest()); }},
      {"get_enhanced_transfer", {get_transfer, account_info}, [](R42CoreClient& c) { c.get_enhanced_transfer(4); }},
      {"get_enhanced_transfers", {list_transfers, account_info},
       [](R42CoreClient& c) { c.get_enhanced_transfers(TransferFilter::by_context("c")); }},
      {"list_transfers", {list_transfers},
       [](R42CoreClient& c) { c.list_transfers(TransferFilter::by_context("c")); }},
      {"list_raw_transfers", {list_transfers},
       [](R42CoreClient& c) { c.list_raw_transfers(TransferFilter::by_context("c")); }},
      {"get_action", {"/r42.sdk.R42QueryService/GetAction"}, [](R42CoreClient& c) { c.get_action(1); }},
      {"list_actions", {"/r42.sdk.R42QueryService/ListActions"},
       [](R42CoreClient& c) { c.list_actions(ActionsFilter::by_context("n", "c")); }},
      {"list_transactions", {"/r42.sdk.R42QueryService/ListTransactions"},
       [](R42CoreClient& c) { c.list_transactions(ListTransactionsRequest()); }},
      {"group_transactions", {"/r42.sdk.R42QueryService/GroupTransactions"},
       [](R42CoreClient& c) { c.group_transactions({{root(1)}, 0, builders::kMaxTxId, 20}); }},
      {"get_bank", {"/r42.sdk.R42QueryService/GetBank"}, [](R42CoreClient& c) { c.get_bank("b"); }},
      {"list_banks", {"/r42.sdk.R42QueryService/ListBanks"},
       [](R42CoreClient& c) { c.list_banks(ListBanksRequest()); }},
      {"get_role", {"/r42.sdk.R42QueryService/GetRole"}, [](R42CoreClient& c) { c.get_role("r"); }},
      {"list_roles", {"/r42.sdk.R42QueryService/ListRoles"}, [](R42CoreClient& c) { c.list_roles({Name{"r"}}); }},
      {"get_role_binding", {"/r42.sdk.R42QueryService/GetRoleBinding"},
       [](R42CoreClient& c) { c.get_role_binding("b"); }},
      {"list_role_bindings", {"/r42.sdk.R42QueryService/ListRoleBindings"},
       [](R42CoreClient& c) { c.list_role_bindings({Name{"b"}}); }},
      {"get_account_set", {"/r42.sdk.R42QueryService/GetAccountSet"},
       [](R42CoreClient& c) { c.get_account_set("s"); }},
      {"list_account_sets", {"/r42.sdk.R42QueryService/ListAccountSets"},
       [](R42CoreClient& c) { c.list_account_sets({NameOrOwner::by_name("s")}); }},
      {"get_account_metadata", {"/r42.sdk.R42QueryService/GetAccountMetadata"},
       [](R42CoreClient& c) { c.get_account_metadata("m"); }},
      {"list_account_metadata", {list_metadata},
       [](R42CoreClient& c) { c.list_account_metadata({NameOrOwner::by_name("m")}); }},
      {"enhance_transfers", {account_info},
       [](R42CoreClient& c) {
         // A one-entry transfer list. enhance_transfers is expected to reach GetAccountInfo only,
         // with no GetTransfer or ListTransfers call, because the transfer is given in the
         // request.
         transaction::FinalizedTransfers transfers;
         *transfers.add_transfers() = one_step_transfer();
         c.enhance_transfers(transfers);
       }},
      {"enhance_transfer", {account_info}, [](R42CoreClient& c) { c.enhance_transfer(one_step_transfer()); }},
      {"enhance_transfer_step", {account_info},
       [](R42CoreClient& c) { c.enhance_transfer_step(one_step_transfer().transfer_steps(0)); }},
      {"observe_accounts", {"/r42.sdk.R42QueryService/ObserveAccounts"},
       [](R42CoreClient& c) { c.observe_accounts({}); }},
      {"observe_transfers", {"/r42.sdk.R42QueryService/ObserveTransfers"},
       [](R42CoreClient& c) { c.observe_transfers({}); }},
      {"observe_transactions", {"/r42.sdk.R42QueryService/ObserveTransfers"},
       [](R42CoreClient& c) { c.observe_transactions({}); }},
      {"observe_actions", {"/r42.sdk.R42QueryService/ObserveActions"},
       [](R42CoreClient& c) { c.observe_actions(Named::name("a")); }},
      {"observe_raw_actions", {"/r42.sdk.R42QueryService/ObserveActions"},
       [](R42CoreClient& c) { c.observe_raw_actions(Named::name("a")); }},
      {"observe_resources", {"/r42.sdk.R42QueryService/ObserveResources"},
       [](R42CoreClient& c) { c.observe_resources(ObserveResourcesRequest()); }},
      {"observe_metrics", {"/r42.sdk.R42QueryService/ObserveMetrics"},
       [](R42CoreClient& c) { c.observe_metrics({}); }},
  };

  // A single client runs every row in array order. State carries over between rows, so the signer
  // installed by set_signer is the one the later signing operations use.
  auto client_ = client();
  for (const auto& op : operations) {
    // Clearing the calls before each row means the comparison sees only the calls of the current
    // operation.
    ledger_.clear_calls();
    // error_of catches only R42Error. An exception of any other type escapes the loop and fails
    // the whole test, not just this row.
    auto e = error_of([&] { op.call(*client_); });
    // The streamed message is evaluated only when the expectation fails. e->what() is therefore
    // read only when e holds an error.
    EXPECT_FALSE(e) << op.name << ": " << e->what();
    // Compares the first-call order with the row's expectation. For example, get_enhanced_transfer
    // must give [GetTransfer, GetAccountInfo], and list_accounts must give [ListAccountMetadata,
    // GetIndexedAccount].
    EXPECT_EQ(paths_reached(ledger_.calls()), op.paths) << op.name;
  }
}

}  // namespace
}  // namespace r42::sdk::grpc_testing
