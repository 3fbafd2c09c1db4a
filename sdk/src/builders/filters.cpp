/*
 * Turns the filter and page builders into the ledger's list and observe request messages. Each
 * into_request is called on an rvalue and consumes its builder, so names, ids and keys are moved
 * rather than copied. Account ids go out in their to_be_string() form. Two shared helpers set the
 * optional starting transaction and choose between account and context as the selector; page
 * requests attach paging only when asked.
 */
#include "r42/sdk/builders/filters.hpp"

#include <type_traits>

#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace r42::sdk::builders {
namespace {

template <class Request>
void set_starting_from(Request& request, const std::optional<std::uint64_t>& tx_id) {
  // A set starting point is sent also when it is 0: the TxId message marks its presence.
  if (tx_id) request.mutable_starting_from()->set_tx_id(*tx_id);
}

template <class Request>
void set_selector(Request& request, Selector selector) {
  // Exactly one of account_id and context_id is set; any selector that is not ByAccount is taken
  // as ByContext.
  if (auto* account = std::get_if<ByAccount>(&selector)) {
    request.set_account_id(std::move(account->id));
  } else {
    request.set_context_id(std::move(std::get<ByContext>(selector).id));
  }
}

}  // namespace

template <>
r42::sdk::ObserveAccountsRequest AccountFilter<NoActionName>::into_request() && {
  r42::sdk::ObserveAccountsRequest request;
  set_starting_from(request, starting_from_);
  request.mutable_involved_accounts()->Reserve(static_cast<int>(involved_.size()));
  // Involved accounts are sent in the builder's order; an empty list sends none.
  for (const auto& account : involved_) request.add_involved_accounts(account.to_be_string());
  return request;
}

template <>
r42::sdk::ObserveActionsRequest AccountFilter<NamedAction>::into_request() && {
  r42::sdk::ObserveActionsRequest request;
  set_starting_from(request, starting_from_);
  // The action name is sent as given, alongside the involved accounts.
  request.set_name(std::move(part_.name));
  request.mutable_involves_accounts()->Reserve(static_cast<int>(involved_.size()));
  for (const auto& account : involved_) request.add_involves_accounts(account.to_be_string());
  return request;
}

template <>
r42::sdk::transaction::ListTransferRequest TxnFilter<TransferFilter>::into_request() && {
  r42::sdk::transaction::ListTransferRequest request;
  set_selector(request, std::move(filter.selector));
  request.set_limit(limit);
  request.set_include_child_accounts(filter.include_child_accounts);
  request.set_min_tx_id(min_tx_id);
  request.set_max_tx_id(max_tx_id);
  return request;
}

template <>
r42::sdk::transaction::ListActionsRequest TxnFilter<ActionsFilter>::into_request() && {
  r42::sdk::transaction::ListActionsRequest request;
  request.set_name(std::move(filter.name));
  set_selector(request, std::move(filter.selector));
  request.set_limit(limit);
  request.set_min_tx_id(min_tx_id);
  request.set_max_tx_id(max_tx_id);
  return request;
}

template <>
r42::sdk::GroupTransactionsRequest TxnFilter<GroupingFilter>::into_request() && {
  r42::sdk::GroupTransactionsRequest request;
  // Grouping takes a single account instead of a selector, and its limit counts groups rather than
  // transactions.
  request.set_account_id(filter.account_id.to_be_string());
  request.set_limit_groups(limit);
  request.set_min_tx_id(min_tx_id);
  request.set_max_tx_id(max_tx_id);
  return request;
}

template <class F>
template <class R>
  requires kListRequestOf<F, R>
R PageBuilder<F>::into_request() && {
  R request;
  // A NameFilter always sends a name; a NameOrOwnerFilter sends either the name or the owner key,
  // whichever its variant holds.
  if constexpr (std::is_same_v<F, NameFilter>) {
    request.set_name(std::move(filter.name));
  } else if (auto* name = std::get_if<NameOrOwnerFilter::Name>(&filter.value)) {
    request.set_name(std::move(name->name));
  } else {
    request.set_owner(std::move(std::get<NameOrOwnerFilter::Owner>(filter.value).key));
  }
  // The page message is added only when a limit or a last id was given. For example, a last id
  // with no limit gives a page with kDefaultPageLimit and that id; neither given leaves the page
  // unset.
  if (limit || last_id) {
    auto* page = request.mutable_page();
    page->set_limit(limit.value_or(kDefaultPageLimit));
    if (last_id) page->set_last_id(std::move(*last_id));
  }
  return request;
}

// Only these four filter and request pairings are compiled in this file.
template r42::sdk::ListRolesRequest
PageBuilder<NameFilter>::into_request<r42::sdk::ListRolesRequest>() &&;
template r42::sdk::ListRoleBindingsRequest
PageBuilder<NameFilter>::into_request<r42::sdk::ListRoleBindingsRequest>() &&;
template r42::sdk::ListAccountSetsRequest
PageBuilder<NameOrOwnerFilter>::into_request<r42::sdk::ListAccountSetsRequest>() &&;
template r42::sdk::ListAccountMetadataRequest
PageBuilder<NameOrOwnerFilter>::into_request<r42::sdk::ListAccountMetadataRequest>() &&;

}  // namespace r42::sdk::builders
