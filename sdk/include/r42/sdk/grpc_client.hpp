// The ledger client over gRPC: every operation of R42CoreClient carried over the ledger's
// transaction service ("r42.sdk.R42TxService") and query service ("r42.sdk.R42QueryService"),
// both on one lazily connected channel with one bearer-token interceptor.
//
// Signed queries check for the signer before anything else (R42Error::NoSigner, nothing sent),
// sign the query's canonical encoding and send it as a RequestEnvelope. Submissions pass already
// signed envelopes on unchanged; the two chain queries are unsigned. Every failure of a call is
// R42Error::Status (see rpc::GrpcTransport).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "r42/sdk/grpc/call_bounds.hpp"
#include "r42/sdk/grpc/endpoint.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace r42::sdk {

namespace rpc {
class GrpcTransport;
}  // namespace rpc

class GrpcClient final : public R42CoreClient {
 public:
  // A client of the ledger at `endpoint`. The access token, when given, is the bearer token that
  // calls carry from the start (until the token task of the interceptor stores another). Opens no
  // connection and cannot fail. The call bounds are rpc::kUnaryDeadline and
  // rpc::kStreamConnectTimeout unless a test gives shorter ones.
  static std::unique_ptr<GrpcClient> new_with_access_token(rpc::Endpoint endpoint, std::optional<Signer> signer,
                                                           std::optional<std::string> access_token);

  GrpcClient(rpc::Endpoint endpoint, std::optional<Signer> signer, std::optional<std::string> access_token,
             rpc::CallBounds bounds = {});
  GrpcClient(const GrpcClient&) = delete;
  GrpcClient& operator=(const GrpcClient&) = delete;
  ~GrpcClient() override;

  Signer signer() const override;
  void set_signer(Signer signer) override;

  transaction::TransactionResponse create_transaction(RequestEnvelope envelope) const override;
  BulkTransactionsResponse bulk_create_transactions(BulkTransactions transactions) const override;

  std::uint64_t get_block_height() const override;
  std::string get_offline_key() const override;

  types::Account get_account(types::AccountId id) const override;
  transaction::IndexedAccount get_indexed_account(types::AccountId id) const override;
  types::AccountInfo get_account_info(types::AccountId id) const override;
  model::AccountInfo get_raw_account_info(transaction::GetAccountRequest request) const override;
  std::vector<types::Account> list_accounts(builders::PageBuilder<builders::NameOrOwnerFilter> page) const override;
  types::Transfer get_transfer(std::uint64_t tx_id) const override;
  transaction::FinalizedTransfer get_raw_transfer(transaction::GetTransferRequest request) const override;
  types::ExpandedTransfer get_enhanced_transfer(std::uint64_t tx_id) const override;
  std::vector<types::ExpandedTransfer> get_enhanced_transfers(
      builders::TxnFilter<builders::TransferFilter> filter) const override;
  std::vector<types::Transfer> list_transfers(builders::TxnFilter<builders::TransferFilter> filter) const override;
  transaction::FinalizedTransfers list_raw_transfers(
      builders::TxnFilter<builders::TransferFilter> filter) const override;
  types::Action get_action(std::uint64_t tx_id) const override;
  std::vector<types::Action> list_actions(builders::TxnFilter<builders::ActionsFilter> filter) const override;
  std::vector<types::Transaction> list_transactions(ListTransactionsRequest request) const override;
  std::vector<std::vector<types::Transaction>> group_transactions(
      builders::TxnFilter<builders::GroupingFilter> filter) const override;
  types::Bank get_bank(std::string id) const override;
  std::vector<types::Bank> list_banks(ListBanksRequest request) const override;
  types::Role get_role(std::string id) const override;
  std::vector<types::Role> list_roles(builders::PageBuilder<builders::NameFilter> page) const override;
  types::RoleBinding get_role_binding(std::string id) const override;
  std::vector<types::RoleBinding> list_role_bindings(builders::PageBuilder<builders::NameFilter> page) const override;
  types::AccountSet get_account_set(std::string id) const override;
  std::vector<types::AccountSet> list_account_sets(
      builders::PageBuilder<builders::NameOrOwnerFilter> page) const override;
  types::AccountMetadata get_account_metadata(std::string id) const override;
  std::vector<types::AccountMetadata> list_account_metadata(
      builders::PageBuilder<builders::NameOrOwnerFilter> page) const override;

  Stream<std::vector<types::AccountUpdate>> observe_accounts(builders::AccountFilter<> filter) const override;
  Stream<std::vector<types::Transfer>> observe_transfers(builders::AccountFilter<> filter) const override;
  Stream<FinalizedTransactions> observe_transactions(builders::AccountFilter<> filter) const override;
  Stream<std::vector<types::Action>> observe_actions(
      builders::AccountFilter<builders::NamedAction> filter) const override;
  Stream<FinalizedTransactions> observe_raw_actions(
      builders::AccountFilter<builders::NamedAction> filter) const override;
  Stream<FinalizedTransactions> observe_resources(ObserveResourcesRequest request) const override;
  Stream<TransactionMetrics> observe_metrics(builders::AccountFilter<> filter) const override;

 protected:
  // Enrichment's lookups are started calls that gRPC runs while enrichment waits.
  StartedLookup start_lookup(transaction::GetAccountRequest request) const override;

 private:
  std::unique_ptr<rpc::GrpcTransport> transport_;
};

}  // namespace r42::sdk
