// The ledger client interface: the one way every command reaches the ledger, whatever transport
// (gRPC, or REST with WebSocket observation) lies behind it.
//
// A transport implements the pure virtual operations. The others (signing of transactions, the
// ready-made writes and transfer enrichment) are written here once, only in terms of the pure
// virtual ones, and no transport replaces them. A transport tells enrichment how to start an
// account lookup (start_lookup) so that its lookups run side by side, started and then waited
// for on the calling thread (r42/sdk/lookups.hpp), with no threads of their own.
//
// Every operation but signer() and set_signer() blocks until the ledger has answered and throws
// R42Error when it fails. Operations are const and may run on any number of threads at once on
// one client: a transport keeps no per-call state in the client and guards what it shares.
// Arguments are taken by value and consumed. Byte strings (ids, context ids, keys) are
// std::string, as protocol byte fields hold them; an empty context id means none.
//
// The declaration order is the interface's fixed operation order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "r42/sdk/builders/ctx.hpp"
#include "r42/sdk/builders/document.hpp"
#include "r42/sdk/builders/filters.hpp"
#include "r42/sdk/builders/transaction.hpp"
#include "r42/sdk/error.hpp"
#include "r42/sdk/lookups.hpp"
#include "r42/sdk/stream.hpp"
#include "r42/sdk/types/account.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/sdk/types/account_metadata.hpp"
#include "r42/sdk/types/account_set.hpp"
#include "r42/sdk/types/action.hpp"
#include "r42/sdk/types/bank.hpp"
#include "r42/sdk/types/enhanced_transfer.hpp"
#include "r42/sdk/types/resource_id.hpp"
#include "r42/sdk/types/role.hpp"
#include "r42/sdk/types/role_binding.hpp"
#include "r42/sdk/types/transaction.hpp"
#include "r42/sdk/types/transfer.hpp"
#include "r42/signing/dyn_signer.hpp"
#include "r42/signing/signed_request.hpp"
#include "sdk/api.pb.h"
#include "sdk/document.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk {

// A transaction payload signed by the client's signer: its encoded bytes, the signature over
// exactly them, and the payload.
using SignedTransaction = signing::SignedRequest<transaction::TransactionRequestPayload>;

// What create_token completes with.
struct TokenIssue {
  std::uint64_t tx_id = 0;
  std::optional<transaction::OfflineToken> token;  // absent when the reply carries none
};

class R42CoreClient {
 public:
  // The signer a client holds: the shared handle of the command line. Copies share one signer.
  using Signer = signing::DynSignerWrapper;

  virtual ~R42CoreClient() = default;

  // A new handle to the client's signer. Throws NoSigner when the client has none; answers at
  // once.
  virtual Signer signer() const = 0;
  // The client holds `signer` from now on and releases the one it held. Answers at once.
  virtual void set_signer(Signer signer) = 0;

  // Reads the clock (SysTime before the Unix epoch), draws a random nonce, builds the payload
  // {nonce, timestamp in microseconds, context_id, data} and has the signer sign its canonical
  // encoding (NoSigner, Signing). `data` holds one variant.
  SignedTransaction signed_transaction(transaction::TransactionData data, std::string context_id) const;

  // Sends an already signed envelope to the transaction service. A response whose `error` is
  // set throws R42Error::Transaction; any other response is returned unchanged.
  virtual transaction::TransactionResponse create_transaction(RequestEnvelope envelope) const = 0;
  // Sends all envelopes in one request; the reply comes back as received, the error of each
  // response left to the caller.
  virtual BulkTransactionsResponse bulk_create_transactions(BulkTransactions transactions) const = 0;

  // The ready-made writes. Each signs one transaction through signed_transaction(),
  // submits it through create_transaction() and returns what the reply holds (a tx id unless said
  // otherwise). Nothing is sent when signing fails.

  // The `transfer` variant.
  std::uint64_t transfer(transaction::CreateTransfer transfer, std::string context_id) const;
  // The `create_ledger_account` variant; the id of the new account, read from the reply's
  // account_created (InvalidAccountId unless it is 16 bytes of a valid id).
  types::AccountId create_account(transaction::CreateLedgerAccount account, std::string context_id) const;
  // The `initiate_transfer` variant.
  std::uint64_t initiate_transfer(transaction::CreateTransfer transfer, std::string context_id) const;
  // Accepts (new_state ACCEPTED) or rejects (REJECTED) a pending transfer.
  std::uint64_t commit_transfer(std::uint64_t pending_tx_id, bool accept, std::string context_id) const;
  std::uint64_t freeze_account(types::AccountId account, bool frozen, std::string context_id) const;
  std::uint64_t set_account_limit(types::AccountId account, std::uint64_t balance_limit, std::string context_id) const;
  // No description sends the empty one.
  std::uint64_t set_account_instrument(types::AccountId account, std::string code, std::uint32_t decimal_places,
                                       std::optional<std::string> description, std::string context_id) const;
  std::uint64_t action(transaction::InvokeAction action, std::string context_id) const;
  std::uint64_t documents(DocumentOperations operations, std::string context_id) const;
  // Without an address the token is addressed to the signer's public key. NoSigner comes
  // first, also when an address is given.
  TokenIssue create_token(types::AccountId account, std::uint64_t value, std::optional<std::string> address,
                          std::string context_id) const;
  std::uint64_t redeem_token(transaction::RedeemableToken token, types::AccountId account,
                             std::string context_id) const;

  // The chain queries. Unsigned: they work without a signer.
  virtual std::uint64_t get_block_height() const = 0;
  virtual std::string get_offline_key() const = 0;

  // The signed queries (NoSigner before anything is sent). Views come from the ledger's
  // messages through their validating conversions, and the first element that does not convert
  // fails a whole list; protocol messages come back as received. A list is the one page the
  // ledger returns.
  virtual types::Account get_account(types::AccountId id) const = 0;
  virtual transaction::IndexedAccount get_indexed_account(types::AccountId id) const = 0;
  virtual types::AccountInfo get_account_info(types::AccountId id) const = 0;
  virtual model::AccountInfo get_raw_account_info(transaction::GetAccountRequest request) const = 0;
  // The account metadata of the page whose ids are valid account ids, each looked up with
  // get_account side by side (lookups::in_window, the resend rule included); in the order of the
  // metadata.
  virtual std::vector<types::Account> list_accounts(builders::PageBuilder<builders::NameOrOwnerFilter> page) const = 0;
  virtual types::Transfer get_transfer(std::uint64_t tx_id) const = 0;
  virtual transaction::FinalizedTransfer get_raw_transfer(transaction::GetTransferRequest request) const = 0;
  // The raw transfer or transfers, enriched (enhance_transfer, enhance_transfers) and converted.
  virtual types::ExpandedTransfer get_enhanced_transfer(std::uint64_t tx_id) const = 0;
  virtual std::vector<types::ExpandedTransfer> get_enhanced_transfers(
      builders::TxnFilter<builders::TransferFilter> filter) const = 0;
  virtual std::vector<types::Transfer> list_transfers(builders::TxnFilter<builders::TransferFilter> filter) const = 0;
  virtual transaction::FinalizedTransfers list_raw_transfers(
      builders::TxnFilter<builders::TransferFilter> filter) const = 0;
  virtual types::Action get_action(std::uint64_t tx_id) const = 0;
  virtual std::vector<types::Action> list_actions(builders::TxnFilter<builders::ActionsFilter> filter) const = 0;
  virtual std::vector<types::Transaction> list_transactions(ListTransactionsRequest request) const = 0;
  virtual std::vector<std::vector<types::Transaction>> group_transactions(
      builders::TxnFilter<builders::GroupingFilter> filter) const = 0;
  virtual types::Bank get_bank(std::string id) const = 0;
  virtual std::vector<types::Bank> list_banks(ListBanksRequest request) const = 0;
  virtual types::Role get_role(std::string id) const = 0;
  virtual std::vector<types::Role> list_roles(builders::PageBuilder<builders::NameFilter> page) const = 0;
  virtual types::RoleBinding get_role_binding(std::string id) const = 0;
  virtual std::vector<types::RoleBinding> list_role_bindings(builders::PageBuilder<builders::NameFilter> page) const = 0;
  virtual types::AccountSet get_account_set(std::string id) const = 0;
  virtual std::vector<types::AccountSet> list_account_sets(
      builders::PageBuilder<builders::NameOrOwnerFilter> page) const = 0;
  virtual types::AccountMetadata get_account_metadata(std::string id) const = 0;
  virtual std::vector<types::AccountMetadata> list_account_metadata(
      builders::PageBuilder<builders::NameOrOwnerFilter> page) const = 0;

  // Transfer enrichment. The account details of every step are looked up with
  // get_raw_account_info, the ids sent exactly as they stand. A lookup that fails leaves its
  // detail absent and is not reported, so enrichment itself does not fail over the ledger.
  //
  // The transfers are enriched side by side (up to kMaxTransfersInFlight at a time), their
  // lookups in one lookups::Engine: one waiting out a back-off holds no other up. The results
  // keep the input order, and the first failure that is no lookup's fails the whole list.
  std::vector<types::EnhancedTransfer> enhance_transfers(transaction::FinalizedTransfers transfers) const;
  // The steps one after another, in step order; a transfer without steps sends nothing.
  types::EnhancedTransfer enhance_transfer(transaction::FinalizedTransfer transfer) const;
  // Two phases: the source and destination accounts together, then, once both have
  // answered, the parents of those found with a parent, together.
  types::EnhancedTransferStep enhance_transfer_step(const transaction::TransferStep& step) const;

  // The observation streams. The subscription request is signed (NoSigner before anything
  // is sent); each item is one batch the ledger sent, converted element by element into the
  // views named, or an R42Error; the stream ends when the ledger ends the subscription.
  virtual Stream<std::vector<types::AccountUpdate>> observe_accounts(builders::AccountFilter<> filter) const = 0;
  virtual Stream<std::vector<types::Transfer>> observe_transfers(builders::AccountFilter<> filter) const = 0;
  virtual Stream<FinalizedTransactions> observe_transactions(builders::AccountFilter<> filter) const = 0;
  virtual Stream<std::vector<types::Action>> observe_actions(
      builders::AccountFilter<builders::NamedAction> filter) const = 0;
  virtual Stream<FinalizedTransactions> observe_raw_actions(
      builders::AccountFilter<builders::NamedAction> filter) const = 0;
  virtual Stream<FinalizedTransactions> observe_resources(ObserveResourcesRequest request) const = 0;
  virtual Stream<TransactionMetrics> observe_metrics(builders::AccountFilter<> filter) const = 0;

  // How many transfers enhance_transfers enriches at a time; more wait for a free place. Each
  // has up to two lookups in flight.
  static constexpr std::size_t kMaxTransfersInFlight = 32;

 protected:
  R42CoreClient() = default;
  R42CoreClient(const R42CoreClient&) = default;
  R42CoreClient& operator=(const R42CoreClient&) = default;

  // An account lookup under way.
  using StartedLookup = std::unique_ptr<lookups::Pending<model::AccountInfo>>;
  // get_raw_account_info(request), started without waiting for it: a transport sends it at
  // once and may send it again (lookups::Pending). The default makes the call only when it is
  // waited for, so that its lookups run one at a time.
  virtual StartedLookup start_lookup(transaction::GetAccountRequest request) const;

 private:
  // Signs one transaction and submits it; the accepted transaction's response.
  transaction::TransactionResponse submit(transaction::TransactionData data, std::string context_id) const;
  // Adds the enriched steps of every transfer of `transfers` (none yet) to it: what
  // enhance_transfers, enhance_transfer and enhance_transfer_step share, their lookups all in
  // one run of the resend rule.
  void enrich(std::vector<types::EnhancedTransfer>& transfers) const;
};

// ---------------------------------------------------------------------------------------------
// Free forms over any client

// The transaction-data variant that each write message becomes: a CreateTransfer the `transfer`
// variant, the others their own.
transaction::TransactionData into_transaction_data(transaction::CreateTransfer transfer);
transaction::TransactionData into_transaction_data(transaction::CreateLedgerAccount account);
transaction::TransactionData into_transaction_data(transaction::InvokeAction action);
transaction::TransactionData into_transaction_data(DocumentOperations operations);
inline transaction::TransactionData into_transaction_data(transaction::TransactionData data) { return data; }

// client.signed_transaction() of a transaction-data variant, or of a message that converts into
// one.
template <class Data>
  requires requires(Data data) { into_transaction_data(std::move(data)); }
SignedTransaction signed_transaction(const R42CoreClient& client, Data data, std::string context_id) {
  return client.signed_transaction(into_transaction_data(std::move(data)), std::move(context_id));
}

// The ready-made writes of a builder with its context id; the same as the client's operations of
// the same name.
std::uint64_t transfer(const R42CoreClient& client, builders::Ctx<builders::TransferBuilder> ctx);
std::uint64_t initiate_transfer(const R42CoreClient& client, builders::Ctx<builders::TransferBuilder> ctx);
types::AccountId create_account(const R42CoreClient& client, builders::Ctx<builders::AccountBuilder> ctx);
std::uint64_t action(const R42CoreClient& client, builders::Ctx<builders::ActionBuilder> ctx);
std::uint64_t documents(const R42CoreClient& client, builders::Ctx<builders::DocumentBuilder> ctx);

// client.get_bank() of any document id form.
types::Bank get_bank(const R42CoreClient& client, types::DocumentId id);

// The payload timestamp of a clock reading: microseconds since the Unix epoch, wrapping on
// overflow. Throws R42Error::SysTime for a reading before the epoch.
std::uint64_t transaction_timestamp(std::chrono::system_clock::time_point now);

}  // namespace r42::sdk
