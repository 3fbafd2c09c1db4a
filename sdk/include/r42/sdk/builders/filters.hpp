// The query filters that the ledger client turns into its request messages: the observation
// filters of the live streams, the transaction-range filters of the transfer, action and
// grouped-transaction lists, and the page builder of the record lists.
//
// Every conversion consumes the filter, cannot fail and touches no network. Account ids travel
// as their 16 big-endian bytes.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "r42/sdk/types/account_id.hpp"

// The request messages are declared here only; callers include "sdk/api.pb.h" and
// "sdk/transaction/transaction.pb.h" for the ones they use.
namespace r42::sdk {
class ObserveAccountsRequest;
class ObserveActionsRequest;
class GroupTransactionsRequest;
class ListRolesRequest;
class ListRoleBindingsRequest;
class ListAccountSetsRequest;
class ListAccountMetadataRequest;
}  // namespace r42::sdk
namespace r42::sdk::transaction {
class ListTransferRequest;
class ListActionsRequest;
}  // namespace r42::sdk::transaction

namespace r42::sdk::builders {

// ---------------------------------------------------------------------------------------------
// Observation filters

// The part of a plain observation filter (accounts, transfers, transactions, metrics).
struct NoActionName {
  using Request = r42::sdk::ObserveAccountsRequest;
};

// The part of an action observation filter: the name of the actions to watch.
struct NamedAction {
  using Request = r42::sdk::ObserveActionsRequest;
  std::string name;
};

// Which transactions a live stream delivers: those from a starting transaction id on (all when
// none is set) that involve the listed accounts. AccountFilter<> becomes an
// ObserveAccountsRequest, AccountFilter<NamedAction> an ObserveActionsRequest.
template <class Part = NoActionName>
class AccountFilter {
 public:
  using Request = typename Part::Request;

  // No starting point, no accounts.
  AccountFilter() requires std::same_as<Part, NoActionName> = default;

  // A filter of the actions named `action`, with no starting point and no accounts.
  static AccountFilter name(std::string action) requires std::same_as<Part, NamedAction> {
    return AccountFilter(NamedAction{std::move(action)});
  }

  // Appends one account; the order is kept and a repeated account stays repeated.
  AccountFilter& involves(types::AccountId account) & {
    involved_.push_back(account);
    return *this;
  }
  AccountFilter involves(types::AccountId account) && { return std::move(involves(account)); }

  // Sets the starting transaction id, replacing an earlier one.
  AccountFilter& starting_from(std::uint64_t tx_id) & {
    starting_from_ = tx_id;
    return *this;
  }
  AccountFilter starting_from(std::uint64_t tx_id) && {
    return std::move(starting_from(tx_id));
  }

  // starting_from = TxId {tx_id} when a starting point is set (also for 0), absent otherwise;
  // the accounts as 16-byte entries in list order; for actions also the name.
  Request into_request() &&;

 private:
  explicit AccountFilter(Part part) : part_(std::move(part)) {}

  std::optional<std::uint64_t> starting_from_;
  std::vector<types::AccountId> involved_;
  Part part_;
};

template <>
r42::sdk::ObserveAccountsRequest AccountFilter<NoActionName>::into_request() &&;
template <>
r42::sdk::ObserveActionsRequest AccountFilter<NamedAction>::into_request() &&;

// ---------------------------------------------------------------------------------------------
// Transaction-range list filters

// What a transfer or action list selects, already in the request's form: the ledger entries
// of one account (its 16 id bytes) or of one context id.
struct ByAccount {
  std::string id;
};
struct ByContext {
  std::string id;
};
using Selector = std::variant<ByAccount, ByContext>;

struct TransferFilter {
  using Request = r42::sdk::transaction::ListTransferRequest;
  Selector selector;
  bool include_child_accounts = false;
};

struct ActionsFilter {
  using Request = r42::sdk::transaction::ListActionsRequest;
  Selector selector;
  std::string name;
};

struct GroupingFilter {
  using Request = r42::sdk::GroupTransactionsRequest;
  types::AccountId account_id;
};

inline constexpr std::uint64_t kMaxTxId = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kDefaultTxLimit = 20;

// A list filter: the kind's own part, then the transaction-id range [min_tx_id, max_tx_id] and
// the most entries (for grouping: groups) to return. The fields are public so that the list
// commands can replace them from their options; a grouping filter is made with all four values.
template <class F>
struct TxnFilter {
  using Request = typename F::Request;

  F filter;
  std::uint64_t min_tx_id = 0;
  std::uint64_t max_tx_id = 0;
  std::uint64_t limit = 0;

  // The transfers of one account: no child accounts, every transaction id, at most 20.
  static TxnFilter by_account(types::AccountId account)
    requires std::same_as<F, TransferFilter>
  {
    return {{ByAccount{account.to_be_string()}, false}, 0, kMaxTxId, kDefaultTxLimit};
  }
  // The transfers of one context id, with the same defaults.
  static TxnFilter by_context(std::string context_id)
    requires std::same_as<F, TransferFilter>
  {
    return {{ByContext{std::move(context_id)}, false}, 0, kMaxTxId, kDefaultTxLimit};
  }
  // The actions named `name` of one account: every transaction id, at most 20.
  static TxnFilter by_account(std::string name, types::AccountId account)
    requires std::same_as<F, ActionsFilter>
  {
    return {{ByAccount{account.to_be_string()}, std::move(name)}, 0, kMaxTxId, kDefaultTxLimit};
  }
  // The actions named `name` of one context id, with the same defaults.
  static TxnFilter by_context(std::string name, std::string context_id)
    requires std::same_as<F, ActionsFilter>
  {
    return {{ByContext{std::move(context_id)}, std::move(name)}, 0, kMaxTxId, kDefaultTxLimit};
  }

  // ListTransferRequest, ListActionsRequest or GroupTransactionsRequest, field by field.
  Request into_request() &&;
};

template <>
r42::sdk::transaction::ListTransferRequest TxnFilter<TransferFilter>::into_request() &&;
template <>
r42::sdk::transaction::ListActionsRequest TxnFilter<ActionsFilter>::into_request() &&;
template <>
r42::sdk::GroupTransactionsRequest TxnFilter<GroupingFilter>::into_request() &&;

// ---------------------------------------------------------------------------------------------
// Record-list pages

// The record filter of the role and role-binding lists: a name, sent also when empty.
struct NameFilter {
  std::string name;
};

// The record filter of the account-set, account-metadata and account lists: exactly one of a
// name or an owner's public key.
struct NameOrOwnerFilter {
  struct Name {
    std::string name;
  };
  struct Owner {
    std::string key;
  };

  static NameOrOwnerFilter by_name(std::string name) { return {Name{std::move(name)}}; }
  static NameOrOwnerFilter by_owner(std::string key) { return {Owner{std::move(key)}}; }

  std::variant<Name, Owner> value;
};

// The list requests each record filter becomes.
template <class F, class R>
inline constexpr bool kListRequestOf = false;
template <>
inline constexpr bool kListRequestOf<NameFilter, r42::sdk::ListRolesRequest> = true;
template <>
inline constexpr bool kListRequestOf<NameFilter, r42::sdk::ListRoleBindingsRequest> = true;
template <>
inline constexpr bool kListRequestOf<NameOrOwnerFilter, r42::sdk::ListAccountSetsRequest> = true;
template <>
inline constexpr bool kListRequestOf<NameOrOwnerFilter, r42::sdk::ListAccountMetadataRequest> =
    true;

inline constexpr std::uint32_t kDefaultPageLimit = 20;

// One page of a record list: the record filter, and optionally the id after which the page
// starts and the most records it holds.
template <class F>
struct PageBuilder {
  F filter;
  std::optional<std::string> last_id{};
  std::optional<std::uint32_t> limit{};

  // The list request R of this record filter (kListRequestOf): the filter fills its one-of
  // filter; `page` is present only when a limit or a last id is set, then holding the limit or
  // 20 and the last id or empty bytes.
  template <class R>
    requires kListRequestOf<F, R>
  R into_request() &&;
};

extern template r42::sdk::ListRolesRequest
PageBuilder<NameFilter>::into_request<r42::sdk::ListRolesRequest>() &&;
extern template r42::sdk::ListRoleBindingsRequest
PageBuilder<NameFilter>::into_request<r42::sdk::ListRoleBindingsRequest>() &&;
extern template r42::sdk::ListAccountSetsRequest
PageBuilder<NameOrOwnerFilter>::into_request<r42::sdk::ListAccountSetsRequest>() &&;
extern template r42::sdk::ListAccountMetadataRequest
PageBuilder<NameOrOwnerFilter>::into_request<r42::sdk::ListAccountMetadataRequest>() &&;

}  // namespace r42::sdk::builders
