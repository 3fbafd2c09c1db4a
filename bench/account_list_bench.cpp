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

#include "account_list_script.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/grpc_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/scratch_dir.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

namespace sdk = r42::sdk;
using r42::testing::FakeLedger;

using account_list::kRecords;
using account_list::script;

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
