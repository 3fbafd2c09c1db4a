// The account list of 1,000 records over REST against the fake ledger's HTTP side (plain
// HTTP/1.1), where each account lookup waits 20 ms before it answers and the list itself
// answers at once. One lookup after the other would take 20 s; the goal is a list in under
// 0.5 s of wall time over at most 64 connections (the counter "connections").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "account_list_script.hpp"
#include "r42/protos/services.hpp"
#include "r42/sdk/http_client.hpp"
#include "r42/signing/ed25519.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "sdk/api.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

namespace sdk = r42::sdk;
using r42::testing::FakeLedger;

using account_list::kRecords;
using account_list::script;

void http_account_list(benchmark::State& state) {
  FakeLedger ledger(FakeLedger::Interface::Http);
  script(ledger);
  sdk::HttpClient client("http://" + ledger.address() + "/", "ws://" + ledger.address() + "/",
                         sdk::R42CoreClient::Signer(std::make_shared<const r42::signing::Ed25519>(
                             r42::signing::Ed25519::new_key_pair(std::nullopt))));
  const sdk::builders::PageBuilder<sdk::builders::NameOrOwnerFilter> page{
      sdk::builders::NameOrOwnerFilter::by_owner("owner"), std::nullopt, static_cast<std::uint32_t>(kRecords)};

  for (auto _ : state) {
    state.PauseTiming();
    ledger.clear_calls();  // the fake keeps every call it received
    state.ResumeTiming();
    auto accounts = client.list_accounts(page);
    if (accounts.size() != kRecords) {
      state.SkipWithError("list is short");
      break;
    }
    benchmark::DoNotOptimize(accounts);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
  state.counters["connections"] = static_cast<double>(ledger.connections());
}

BENCHMARK(http_account_list)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
