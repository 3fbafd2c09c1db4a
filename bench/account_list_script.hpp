// The fake ledger of the account-list benchmarks (over gRPC and over REST): a list of kRecords
// accounts, and lookups that each answer the account asked for after kLookupDelay.
#pragma once

#include <chrono>
#include <cstdint>

#include "r42/protos/services.hpp"
#include "r42/sdk/types/account_id.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace account_list {

namespace query = r42::protos::services::query;
namespace sdk = r42::sdk;
using r42::testing::FakeLedger;
using r42::testing::LedgerCall;
using r42::testing::Reply;
using r42::testing::ReplyMessage;

inline constexpr std::uint64_t kRecords = 1000;
inline constexpr std::chrono::milliseconds kLookupDelay{20};

// A ledger whose list holds kRecords accounts and whose every lookup answers the account asked
// for after kLookupDelay.
inline void script(FakeLedger& ledger) {
  sdk::ListAccountMetadataResponse listing;
  for (std::uint64_t i = 1; i <= kRecords; ++i) {
    listing.add_accounts()->set_id(sdk::types::AccountId::from_root(1).new_leaf(i).to_be_string());
  }
  ledger.on(query::LIST_ACCOUNT_METADATA.path, Reply::ok(ReplyMessage(listing)));
  ledger.on(query::GET_INDEXED_ACCOUNT.path, [](const LedgerCall& call) {
    sdk::transaction::IndexedAccount account;
    account.set_id(call.payload<sdk::transaction::GetAccountRequest>().id());
    account.set_balance(1000);
    account.mutable_instrument()->set_code("EUR");
    account.mutable_instrument()->set_decimal_places(2);
    Reply reply = Reply::ok(ReplyMessage(account));
    reply.delay = kLookupDelay;
    return reply;
  });
}

}  // namespace account_list
