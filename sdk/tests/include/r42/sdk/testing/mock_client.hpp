// A test double of the ledger client for the tests of commands: every operation that a transport
// implements is a GoogleMock method, and the operations that the interface provides run for real
// on top of them. Header-only: tests get it, with GoogleMock, through r42_sdk_test_doubles.
//
// By default the double behaves like a client without a ledger behind it but with a working
// signer slot: signer() answers what set_signer() stored (R42Error::NoSigner before that), and
// any other operation without an expectation returns gmock's default or fails the test.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "r42/sdk/r42_core_client.hpp"

namespace r42::sdk {

// A GoogleMock double of R42CoreClient in which every override is a MOCK_METHOD. Only signer and
// set_signer get default actions, and both reach the same optional slot under slot_mutex_, so a
// set_signer from one thread is seen by a later signer from another.
class MockR42CoreClient : public R42CoreClient {
 public:
  // The constructor installs these defaults with ON_CALL, so a test's own ON_CALL or EXPECT_CALL
  // set afterwards takes their place. The lambdas capture this, so they read and write this
  // object's slot.
  MockR42CoreClient() {
    ON_CALL(*this, signer).WillByDefault([this]() -> Signer {
      std::lock_guard lock(slot_mutex_);
      // An empty slot throws R42Error::no_signer() instead of handing back a default Signer, so
      // calling signer() before any set_signer fails the way a client without a signer would.
      if (!slot_) throw R42Error::no_signer();
      return *slot_;
    });
    ON_CALL(*this, set_signer).WillByDefault([this](Signer signer) {
      std::lock_guard lock(slot_mutex_);
      // Each call replaces whatever was stored before; for example, two calls leave only the
      // second signer in the slot.
      slot_ = std::move(signer);
    });
  }
  // This delegates first so that both default actions exist, then fills slot_ directly rather than
  // through the set_signer mock, so construction records no set_signer call for an EXPECT_CALL to
  // match.
  explicit MockR42CoreClient(Signer signer) : MockR42CoreClient() { slot_ = std::move(signer); }

  MOCK_METHOD(Signer, signer, (), (const, override));
  MOCK_METHOD(void, set_signer, (Signer signer), (override));
  // These overrides have no default action. Without an expectation they return what gmock produces
  // for their return type, as the header comment says.
  MOCK_METHOD(transaction::TransactionResponse, create_transaction, (RequestEnvelope envelope), (const, override));
  MOCK_METHOD(BulkTransactionsResponse, bulk_create_transactions, (BulkTransactions transactions),
              (const, override));
  MOCK_METHOD(std::uint64_t, get_block_height, (), (const, override));
  MOCK_METHOD(std::string, get_offline_key, (), (const, override));
  MOCK_METHOD(types::Account, get_account, (types::AccountId id), (const, override));
  MOCK_METHOD(transaction::IndexedAccount, get_indexed_account, (types::AccountId id), (const, override));
  MOCK_METHOD(types::AccountInfo, get_account_info, (types::AccountId id), (const, override));
  MOCK_METHOD(model::AccountInfo, get_raw_account_info, (transaction::GetAccountRequest request),
              (const, override));
  MOCK_METHOD(std::vector<types::Account>, list_accounts, (builders::PageBuilder<builders::NameOrOwnerFilter> page),
              (const, override));
  MOCK_METHOD(types::Transfer, get_transfer, (std::uint64_t tx_id), (const, override));
  MOCK_METHOD(transaction::FinalizedTransfer, get_raw_transfer, (transaction::GetTransferRequest request),
              (const, override));
  MOCK_METHOD(types::ExpandedTransfer, get_enhanced_transfer, (std::uint64_t tx_id), (const, override));
  MOCK_METHOD(std::vector<types::ExpandedTransfer>, get_enhanced_transfers,
              (builders::TxnFilter<builders::TransferFilter> filter), (const, override));
  MOCK_METHOD(std::vector<types::Transfer>, list_transfers, (builders::TxnFilter<builders::TransferFilter> filter),
              (const, override));
  MOCK_METHOD(transaction::FinalizedTransfers, list_raw_transfers,
              (builders::TxnFilter<builders::TransferFilter> filter), (const, override));
  MOCK_METHOD(types::Action, get_action, (std::uint64_t tx_id), (const, override));
  MOCK_METHOD(std::vector<types::Action>, list_actions, (builders::TxnFilter<builders::ActionsFilter> filter),
              (const, override));
  MOCK_METHOD(std::vector<types::Transaction>, list_transactions, (ListTransactionsRequest request),
              (const, override));
  MOCK_METHOD(std::vector<std::vector<types::Transaction>>, group_transactions,
              (builders::TxnFilter<builders::GroupingFilter> filter), (const, override));
  MOCK_METHOD(types::Bank, get_bank, (std::string id), (const, override));
  MOCK_METHOD(std::vector<types::Bank>, list_banks, (ListBanksRequest request), (const, override));
  MOCK_METHOD(types::Role, get_role, (std::string id), (const, override));
  MOCK_METHOD(std::vector<types::Role>, list_roles, (builders::PageBuilder<builders::NameFilter> page),
              (const, override));
  MOCK_METHOD(types::RoleBinding, get_role_binding, (std::string id), (const, override));
  MOCK_METHOD(std::vector<types::RoleBinding>, list_role_bindings, (builders::PageBuilder<builders::NameFilter> page),
              (const, override));
  MOCK_METHOD(types::AccountSet, get_account_set, (std::string id), (const, override));
  MOCK_METHOD(std::vector<types::AccountSet>, list_account_sets,
              (builders::PageBuilder<builders::NameOrOwnerFilter> page), (const, override));
  MOCK_METHOD(types::AccountMetadata, get_account_metadata, (std::string id), (const, override));
  MOCK_METHOD(std::vector<types::AccountMetadata>, list_account_metadata,
              (builders::PageBuilder<builders::NameOrOwnerFilter> page), (const, override));
  // The observe operations return a Stream by value; stream_of below builds one from a fixed list
  // for a test's ON_CALL.
  MOCK_METHOD(Stream<std::vector<types::AccountUpdate>>, observe_accounts, (builders::AccountFilter<> filter),
              (const, override));
  MOCK_METHOD(Stream<std::vector<types::Transfer>>, observe_transfers, (builders::AccountFilter<> filter),
              (const, override));
  MOCK_METHOD(Stream<FinalizedTransactions>, observe_transactions, (builders::AccountFilter<> filter),
              (const, override));
  MOCK_METHOD(Stream<std::vector<types::Action>>, observe_actions,
              (builders::AccountFilter<builders::NamedAction> filter), (const, override));
  MOCK_METHOD(Stream<FinalizedTransactions>, observe_raw_actions,
              (builders::AccountFilter<builders::NamedAction> filter), (const, override));
  MOCK_METHOD(Stream<FinalizedTransactions>, observe_resources, (ObserveResourcesRequest request),
              (const, override));
  MOCK_METHOD(Stream<TransactionMetrics>, observe_metrics, (builders::AccountFilter<> filter), (const, override));

 private:
  // This lock is shared by the two default actions only; the expectations that gmock keeps do not
  // use it.
  std::mutex slot_mutex_;
  // This is empty until set_signer or the Signer constructor fills it; signer() throws while it is
  // empty.
  std::optional<Signer> slot_;
};

// A stream that yields `items` in order and then ends, for the observe operations of the double:
// ON_CALL(client, observe_metrics).WillByDefault([] { return stream_of<TransactionMetrics>({…}); }).
template <class T>
Stream<T> stream_of(std::vector<typename Stream<T>::Item> items) {
  // This source hands out the list by index; next_ counts how many items were handed out so far.
  class Items final : public Stream<T>::Source {
   public:
    explicit Items(std::vector<typename Stream<T>::Item> items) : items_(std::move(items)) {}
    std::optional<typename Stream<T>::Item> next() override {
      // Once next_ reaches the size, this and every later call returns nullopt, which ends the
      // stream. An empty list ends on the first call.
      if (next_ == items_.size()) return std::nullopt;
      // The item is moved out rather than copied, which leaves a moved-from element behind. That
      // is harmless because next_ has already passed it and it is never read again.
      return std::move(items_[next_++]);
    }

   private:
    std::vector<typename Stream<T>::Item> items_;
    std::size_t next_ = 0;
  };
  // The Stream takes ownership of the source through the unique_ptr, and the items are moved in
  // rather than copied.
  return Stream<T>(std::make_unique<Items>(std::move(items)));
}

}  // namespace r42::sdk
