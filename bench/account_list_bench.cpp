// The account list of 1,000 records against the fake ledger, where each account lookup waits
// 20 ms before it answers and the list itself answers at once. One lookup after the other would
// take 20 s; the goal is a list in under 0.5 s of wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "r42/protos/services.hpp"
#include "r42/sdk/grpc_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

namespace query = r42::protos::services::query;
namespace sdk = r42::sdk;
using r42::testing::FakeLedger;
using r42::testing::LedgerCall;
using r42::testing::Reply;
using r42::testing::ReplyMessage;

constexpr std::uint64_t kRecords = 1000;
constexpr std::chrono::milliseconds kLookupDelay{20};

// A ledger whose list holds kRecords accounts and whose every lookup answers the account asked
// for after kLookupDelay.
void script(FakeLedger& ledger) {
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

void account_list(benchmark::State& state) {
  // The client looks for config.toml in the working directory; in a fresh scratch folder there
  // is none, so no call waits for a token task.
  r42::testing::ScratchDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  FakeLedger ledger;
  script(ledger);
  auto client = sdk::GrpcClient::new_with_access_token(
      sdk::rpc::Endpoint::plaintext(ledger.address()),
      sdk::R42CoreClient::Signer(std::make_shared<const r42::signing::Ed25519>(
          r42::signing::Ed25519::new_key_pair(std::nullopt))),
      std::nullopt);
  const sdk::builders::PageBuilder<sdk::builders::NameOrOwnerFilter> page{
      sdk::builders::NameOrOwnerFilter::by_owner("owner"), std::nullopt, static_cast<std::uint32_t>(kRecords)};
  // One list before timing opens the connection.
  if (client->list_accounts(page).size() != kRecords) throw std::logic_error("list is short");

  for (auto _ : state) {
    state.PauseTiming();
    ledger.clear_calls();  // the fake keeps every call it received
    state.ResumeTiming();
    auto accounts = client->list_accounts(page);
    if (accounts.size() != kRecords) {
      state.SkipWithError("list is short");
      break;
    }
    benchmark::DoNotOptimize(accounts);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
  std::filesystem::current_path(previous);
}

BENCHMARK(account_list)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
