// The strict decoder (checking pass + generated parse) against the generated parse alone, on
// a list reply of about 1 MiB and on a small query reply. The goal is a strict path that
// costs at most 1.5 times the generated parse.
#include <benchmark/benchmark.h>

#include <string>

#include "r42/protos/codec.hpp"
#include "r42/protos/decode.hpp"
#include "sdk/api.pb.h"
#include "sdk/model/model.pb.h"
#include "sdk/transaction/transaction.pb.h"

namespace {

namespace tx = r42::sdk::transaction;

// Fills n bytes from a seed by advancing a 64-bit multiply-add state once per byte (unsigned, so
// it wraps) and keeping its top 8 bits. The same seed always yields the same bytes, so every run
// decodes identical input.
std::string id_bytes(std::uint64_t seed, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    out[i] = static_cast<char>(seed >> 56);
  }
  return out;
}

// A ListTransfers reply: transfers of one or two steps between 16-byte accounts, some with a
// step annotation, until the encoding passes 1 MiB.
const std::string& transfers_reply() {
  // The lambda runs once, on the first call; each benchmark calls input() before its timed loop,
  // so building and encoding the reply is never timed.
  static const std::string bytes = [] {
    tx::FinalizedTransfers reply;
    std::size_t size = 0;
    // The loop stops once the running estimate reaches 1 << 20 = 1,048,576 bytes. The estimate is
    // each transfer's encoded length plus 3 bytes for its framing in the reply, so the final size
    // is close to 1 MiB rather than exact.
    for (std::uint64_t i = 0; size < (1u << 20); ++i) {
      auto* t = reply.add_transfers();
      t->set_tx_id(1'000'000 + i);
      t->set_context_id(id_bytes(i, 16));
      t->set_timestamp(1'700'000'000'000'000ULL + i * 1000);
      // Cycles through the enum values 0, 1 and 2 in turn.
      t->set_state(static_cast<tx::FinalizedTransfer::TransferState>(i % 3));
      // Even i gives one step and odd i gives two: i = 4 gets one step, i = 5 gets two.
      for (int s = 0; s < 1 + static_cast<int>(i % 2); ++s) {
        auto* step = t->add_transfer_steps();
        step->set_from_account_id(id_bytes(i * 7 + s, 16));
        step->set_to_account_id(id_bytes(i * 11 + s, 16));
        step->set_amount(100 + i * 13);
        // Every fourth transfer (i = 0, 4, 8, …) gets one metadata entry on each of its steps.
        if (i % 4 == 0) {
          auto* any = step->add_metadata();
          any->set_type_url("r42.sdk.metadata.Memo");
          any->set_value("\x0a\x0cpayment " + std::to_string(i % 1000));
        }
      }
      size += r42::protos::encoded_len(*t) + 3;
    }
    return r42::protos::encode_to_vec(reply);
  }();
  return bytes;
}

// A ListAccountMetadata reply: text-heavy documents, until the encoding passes 1 MiB.
const std::string& metadata_reply() {
  static const std::string bytes = [] {
    r42::sdk::ListAccountMetadataResponse reply;
    std::size_t size = 0;
    // Uses the same stopping rule as transfers_reply, with each account's encoded length plus 3
    // bytes.
    for (std::uint64_t i = 0; size < (1u << 20); ++i) {
      auto* a = reply.add_accounts();
      a->set_owner(id_bytes(i, 32));
      a->set_profile_image_url("https://images.example/profile/" + std::to_string(i) + ".png");
      a->set_name("account holder " + std::to_string(i));
      // Every fifth account gets a name with multi-byte UTF-8 characters, so the input contains
      // non-ASCII text.
      a->set_public_name(i % 5 == 0 ? "Zoë Müller-Łukasiewicz" : "public name " + std::to_string(i));
      a->set_id(id_bytes(i * 3, 16));
      size += r42::protos::encoded_len(*a) + 3;
    }
    // Set after the loop, so these bytes are not counted toward the 1 MiB estimate.
    reply.mutable_next_request()->mutable_page()->set_limit(20);
    return r42::protos::encode_to_vec(reply);
  }();
  return bytes;
}

// A GetIndexedAccount reply.
const std::string& account_reply() {
  static const std::string bytes = [] {
    tx::IndexedAccount account;
    account.set_id(id_bytes(1, 16));
    account.mutable_issuance()->set_issued_balance(1'000'000);
    account.mutable_issuance()->set_non_leaf_children(3);
    account.mutable_issuance()->set_leaf_children(12);
    account.set_balance(250'000);
    account.mutable_instrument()->set_code("EUR");
    account.mutable_instrument()->set_decimal_places(2);
    account.mutable_instrument()->set_description("Euro");
    account.set_balance_limit(10'000'000);
    return r42::protos::encode_to_vec(account);
  }();
  return bytes;
}

// Each iteration parses into a fresh M, so no parse reuses the state of an earlier one. Passing ok
// and message to DoNotOptimize keeps the compiler from dropping the parse.
template <class M>
void generated_parse(benchmark::State& state, const std::string& (*input)()) {
  const std::string& bytes = input();
  for (auto _ : state) {
    M message;
    bool ok = message.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Times the full strict path, meaning the checking pass plus the generated parse. Its figure over
// generated_parse's figure is the ratio that the 1.5 goal limits.
template <class M>
void strict_decode(benchmark::State& state, const std::string& (*input)()) {
  const std::string& bytes = input();
  for (auto _ : state) {
    M message = r42::protos::decode<M>(bytes);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The checking pass alone, which is what the strict path adds to the generated parse.
template <class M>
void check_only(benchmark::State& state, const std::string& (*input)()) {
  const std::string& bytes = input();
  // Looks up the table once, outside the loop, so the timing covers only validate itself.
  const auto& table = r42::protos::detail::message_table(M::descriptor());
  for (auto _ : state) {
    auto result = r42::protos::detail::validate(table, bytes);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Registers the three variants for the same message type and input under separate name prefixes,
// so their per-input times can be compared side by side.
template <class M>
void both(const char* name, const std::string& (*input)()) {
  benchmark::RegisterBenchmark((std::string("generated_parse/") + name).c_str(), generated_parse<M>, input);
  benchmark::RegisterBenchmark((std::string("strict_decode/") + name).c_str(), strict_decode<M>, input);
  benchmark::RegisterBenchmark((std::string("check_only/") + name).c_str(), check_only<M>, input);
}

// A namespace-scope initializer runs during static initialization, before the benchmark runner
// starts, so all nine benchmarks are registered by then. The bool itself is never read.
const bool registered = [] {
  both<tx::FinalizedTransfers>("transfers_1MiB", transfers_reply);
  both<r42::sdk::ListAccountMetadataResponse>("account_metadata_1MiB", metadata_reply);
  both<tx::IndexedAccount>("indexed_account", account_reply);
  return true;
}();

}  // namespace
