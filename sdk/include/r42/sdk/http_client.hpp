// The ledger client over the ledger's REST interface: every signed query is a GET under
// "ledger/api/v1/" whose body is the encoded RequestEnvelope, every submission a POST there,
// the two chain queries GETs without a body. Requests carry no header of ours and no bearer
// token: each signed request proves its origin by its signature.
//
// Signed queries check for the signer before anything else (R42Error::NoSigner, nothing sent),
// sign the query's canonical encoding (R42Error::Signing) and send the envelope; the reply body
// must decode whole as the reply message (R42Error::Decoding), and views come from their
// validating conversions. Every failure of the exchange is R42Error::Request (see
// http::Transport). The observe_* operations check for the signer and sign their request the
// same way, then open a WebSocket subscription for it (WSClient) and return at once; each
// binary message of the subscription decodes into one item while the caller reads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "r42/sdk/http/transport.hpp"
#include "r42/sdk/r42_core_client.hpp"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace r42::sdk {

class HttpClient final : public R42CoreClient {
 public:
  // A client of the ledger whose REST interface is under `base_uri` and whose WebSocket
  // interface is under `ws_uri` (each the scheme, "://", the server address and "/"), whose
  // requests wait as long as `bounds` let them (the program keeps the defaults). Opens no
  // connection.
  HttpClient(std::string base_uri, std::string ws_uri, std::optional<Signer> signer,
             http::RequestBounds bounds = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient() override;

  const std::string& base_uri() const noexcept { return transport_.base_url(); }
  const std::string& ws_uri() const noexcept { return ws_uri_; }

  // Sends `envelope` as the body of a GET of "ledger/api/v1/" + segment (the segment verbatim),
  // again as the lookups' resend rule says, and returns the whole reply body.
  std::string get_with_request(std::string_view segment, RequestEnvelope envelope) const;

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
  // Enrichment's lookups are started GETs that the multi client runs while enrichment waits.
  StartedLookup start_lookup(transaction::GetAccountRequest request) const override;

 private:
  // Signs `query` (NoSigner, Signing) and starts its GET as a lookup of the engine, whose reply
  // decodes as Reply and which goes again with the same signed body.
  template <class Reply>
  std::unique_ptr<lookups::Pending<Reply>> start_lookup_of(std::string_view segment,
                                                           const google::protobuf::Message& query) const;
  // Signs `query` (NoSigner, Signing), sends its GET by the lookups' resend rule and returns
  // the whole reply body.
  std::string signed_get(std::string_view segment, const google::protobuf::Message& query) const;
  // Signs `request` and subscribes on `path`; every payload decodes as Message, then `convert`.
  template <class Item, class Message, class Convert>
  Stream<Item> observe(std::string_view path, const google::protobuf::Message& request, Convert convert) const;
  // A signed query whose reply decodes as Reply.
  template <class Reply>
  Reply signed_query(std::string_view segment, const google::protobuf::Message& query) const;

  http::Transport transport_;
  std::string ws_uri_;
  std::optional<Signer> signer_;
};

}  // namespace r42::sdk
