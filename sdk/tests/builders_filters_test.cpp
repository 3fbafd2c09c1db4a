// The query filters and the exact request bytes each becomes.
#include "r42/sdk/builders/filters.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "builders_test_util.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

using namespace r42::sdk::builders;
using namespace r42::sdk::testing;

// The largest transaction id as a varint.
const std::string MAX = "ff ff ff ff ff ff ff ff ff 01";

// Each case pairs a readable name with a deferred encoder and the expected spaced hex.
struct Case {
  const char* name;
  std::function<std::string()> encode;
  std::string expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The trace names the failing case in the test output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(), c.expected);
  }
}

template <class Filter>
std::function<std::string()> request(Filter filter) {
  // The lambda owns its copy of the filter and is mutable, so into_request can consume that copy.
  // Each encoder is run once by run.
  return [filter]() mutable { return wire(std::move(filter).into_request()); };
}

template <class R, class F>
std::function<std::string()> page_request(PageBuilder<F> page) {
  // The template keyword is required because into_request<R> is a member template of a dependent
  // type.
  return [page]() mutable { return wire(std::move(page).template into_request<R>()); };
}

TEST(AccountFilter, ObservationRequests) {
  run({
      {"nothing set", request(AccountFilter()), ""},
      // A set starting point is sent as a TxId, also when it is 0.
      {"starting from 0", request(AccountFilter().starting_from(0)), "0a 00"},
      {"later start replaces, accounts in order, duplicates kept",
       request(AccountFilter().starting_from(5).involves(kA).involves(kB).starting_from(7).involves(kA)),
       "0a 02 08 07 12 10 " + A + " 12 10 " + B + " 12 10 " + A},
      {"action name only", request(AccountFilter<NamedAction>::name("pay")), "12 03 70 61 79"},
      {"action with start and account",
       request(AccountFilter<NamedAction>::name("pay").involves(kB).starting_from(300)),
       "0a 03 08 ac 02 12 03 70 61 79 1a 10 " + B},
      {"action with empty name and start 0",
       request(AccountFilter<NamedAction>::name("").starting_from(0)), "0a 00"},
  });
}

TEST(AccountFilter, LvalueCallsAddOnePerCall) {
  AccountFilter filter;
  // Each lvalue call adds one account, in iteration order B then A.
  for (const auto& account : {kB, kA}) filter.involves(account);
  EXPECT_EQ(wire(std::move(filter).into_request()), "12 10 " + B + " 12 10 " + A);
}

TEST(TxnFilter, ListRequests) {
  auto changed_transfers = TxnFilter<TransferFilter>::by_account(kA);
  changed_transfers.filter.include_child_accounts = true;
  changed_transfers.min_tx_id = 5;
  changed_transfers.max_tx_id = 9;
  changed_transfers.limit = 3;
  auto unlimited_actions = TxnFilter<ActionsFilter>::by_context("", "\x01");
  // With limit 0 the limit field is left out of the request.
  unlimited_actions.limit = 0;

  run({
      // min_tx_id 0 and include_child_accounts false are defaults and not written.
      {"transfers by account, defaults", request(TxnFilter<TransferFilter>::by_account(kA)),
       "0a 10 " + A + " 20 14 38 " + MAX},
      {"transfers by account, changed", request(changed_transfers),
       "0a 10 " + A + " 20 03 28 01 30 05 38 09"},
      {"transfers by context", request(TxnFilter<TransferFilter>::by_context("\xab\xcd")),
       "12 02 ab cd 20 14 38 " + MAX},
      // The one-of is set, so an empty context id is still sent.
      {"transfers by empty context", request(TxnFilter<TransferFilter>::by_context("")),
       "12 00 20 14 38 " + MAX},
      {"actions by account, defaults", request(TxnFilter<ActionsFilter>::by_account("x", kB)),
       "0a 01 78 12 10 " + B + " 20 14 30 " + MAX},
      {"actions by context, no name, limit 0", request(unlimited_actions), "1a 01 01 30 " + MAX},
      {"grouping", request(TxnFilter<GroupingFilter>{{kA}, 1, 2, 3}),
       "0a 10 " + A + " 10 03 18 01 20 02"},
  });
}

TEST(PageBuilder, ListRequests) {
  using r42::sdk::ListAccountMetadataRequest;
  using r42::sdk::ListAccountSetsRequest;
  using r42::sdk::ListRoleBindingsRequest;
  using r42::sdk::ListRolesRequest;
  const auto owner = NameOrOwnerFilter::by_owner("\xaa");

  run({
      {"name, no page", page_request<ListRolesRequest>(PageBuilder<NameFilter>{{"r"}}), "0a 01 72"},
      {"empty name still set", page_request<ListRolesRequest>(PageBuilder<NameFilter>{{""}}),
       "0a 00"},
      {"limit only", page_request<ListRolesRequest>(PageBuilder<NameFilter>{{"r"}, {}, 5}),
       "0a 01 72 22 02 08 05"},
      // A limit of 0 still makes a page; it then has no fields of its own.
      {"limit 0", page_request<ListRoleBindingsRequest>(PageBuilder<NameFilter>{{"r"}, {}, 0}),
       "0a 01 72 22 00"},
      {"last id only: limit 20",
       page_request<ListRoleBindingsRequest>(PageBuilder<NameFilter>{{"r"}, "\x01\x02"}),
       "0a 01 72 22 06 08 14 12 02 01 02"},
      {"empty last id", page_request<ListRoleBindingsRequest>(PageBuilder<NameFilter>{{"r"}, ""}),
       "0a 01 72 22 02 08 14"},
      {"owner, no page", page_request<ListAccountSetsRequest>(PageBuilder<NameOrOwnerFilter>{owner}),
       "0a 01 aa"},
      {"name, no page",
       page_request<ListAccountSetsRequest>(
           PageBuilder<NameOrOwnerFilter>{NameOrOwnerFilter::by_name("n")}),
       "12 01 6e"},
      {"owner with limit and last id",
       page_request<ListAccountMetadataRequest>(PageBuilder<NameOrOwnerFilter>{owner, "\x09", 1}),
       "0a 01 aa 22 05 08 01 12 01 09"},
      {"empty owner still set",
       page_request<ListAccountMetadataRequest>(
           PageBuilder<NameOrOwnerFilter>{NameOrOwnerFilter::by_owner("")}),
       "0a 00"},
  });
}

}  // namespace
