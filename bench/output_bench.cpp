// Printing 100,000 transfer-like records in each output format, into memory and into /dev/null
// through the line-buffered writer that standard output uses. Bytes per second is the figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "r42/sdk/output/print.hpp"

namespace {

using namespace r42::sdk::output;

constexpr std::size_t record_count = 100000;

// Builds a string of the given length in lowercase hex. For each digit it advances the same kind
// of multiply-add state and uses its top 4 bits (seed >> 60, 0 to 15) to pick the character.
std::string hex_id(std::uint64_t seed, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = 0; i < digits; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    s[static_cast<std::size_t>(i)] = hex[seed >> 60];
  }
  return s;
}

enum class Status { Pending, Accepted };

// Writes the status as a unit variant that carries its type name, index and name: Pending is index
// 0 and Accepted is index 1.
void write_status(Serializer& s, Status status) {
  write_unit_variant(s, status == Status::Pending ? Variant{"TransferStatus", 0, "Pending"}
                                                  : Variant{"TransferStatus", 1, "Accepted"});
}

struct Timestamp {
  static constexpr std::string_view record_name = "SystemTime";
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  // Fields are emitted in the order they are listed. This record appears nested inside Transfer.
  void describe(Fields& f) const {
    f.field("secs_since_epoch", secs);
    f.field("nanos_since_epoch", nanos);
  }
};

struct Step {
  static constexpr std::string_view record_name = "TransferStep";
  std::string from, to;
  std::uint64_t amount = 0;
  std::vector<std::string> metadata;
  void describe(Fields& f) const {
    f.field("from", from);
    f.field("to", to);
    f.field("amount", amount);
    f.field("metadata", metadata);
  }
};

// A transfer as the views print it: nested time record and a list of steps.
struct Transfer {
  static constexpr std::string_view record_name = "Transfer";
  std::uint64_t tx_id = 0;
  std::string context_id;
  Timestamp timestamp;
  std::vector<Step> steps;
  bool success = true;
  Status status = Status::Accepted;
  // status goes through key() and write_status instead of field(), because Status has no describe
  // of its own.
  void describe(Fields& f) const {
    f.field("tx_id", tx_id);
    f.field("context_id", context_id);
    f.field("timestamp", timestamp);
    f.field("steps", steps);
    f.field("success", success);
    write_status(f.key("status"), status);
  }
};

// The same transfer flattened so that it fits CSV.
struct FlatTransfer {
  static constexpr std::string_view record_name = "FlatTransfer";
  std::uint64_t tx_id = 0;
  std::string context_id;
  std::uint64_t secs = 0;
  std::string from, to;
  std::uint64_t amount = 0;
  // Filled from only the first step's first metadata string.
  std::string memo;
  bool success = true;
  Status status = Status::Accepted;
  void describe(Fields& f) const {
    f.field("tx_id", tx_id);
    f.field("context_id", context_id);
    f.field("secs_since_epoch", secs);
    f.field("from", from);
    f.field("to", to);
    f.field("amount", amount);
    f.field("memo", memo);
    f.field("success", success);
    write_status(f.key("status"), status);
  }
};

// Built once and shared by every benchmark. Each transfer has two steps: an amount of 100 + i with
// a memo, then a fee of 1. Every seventh transfer (i = 0, 7, 14, …) is Pending.
const std::vector<Transfer>& transfers() {
  static const std::vector<Transfer> list = [] {
    std::vector<Transfer> v;
    v.reserve(record_count);
    for (std::uint64_t i = 0; i < record_count; ++i) {
      Transfer t;
      t.tx_id = 1000000 + i;
      t.context_id = hex_id(i, 16);
      // Because i stays below 100,000, i % 1000000 is just i. Nanos therefore run from 0 to
      // 99,999,000.
      t.timestamp = {1700000000 + i, static_cast<std::uint32_t>(i % 1000000) * 1000};
      t.steps.push_back({hex_id(i * 3, 32), hex_id(i * 3 + 1, 32), 100 + i, {"Memo: rent " + std::to_string(i)}});
      // The fee step pays back into the first step's sender, hex_id(i * 3).
      t.steps.push_back({hex_id(i * 3 + 2, 32), hex_id(i * 3, 32), 1, {"Fee"}});
      t.status = i % 7 == 0 ? Status::Pending : Status::Accepted;
      v.push_back(std::move(t));
    }
    return v;
  }();
  return list;
}

// Derived from transfers(), so the first call builds both lists. It keeps only the first step and
// drops the second step and the timestamp's nanos.
const std::vector<FlatTransfer>& flat_transfers() {
  static const std::vector<FlatTransfer> list = [] {
    std::vector<FlatTransfer> v;
    v.reserve(record_count);
    for (const auto& t : transfers()) {
      v.push_back({t.tx_id, t.context_id, t.timestamp.secs, t.steps[0].from, t.steps[0].to, t.steps[0].amount,
                   t.steps[0].metadata[0], t.success, t.status});
    }
    return v;
  }();
  return list;
}

// Counts bytes without storing them, so the memory benchmarks time formatting rather than copying.
class CountingSink final : public Sink {
 public:
  void write(std::string_view data) override { bytes += data.size(); }
  std::size_t bytes = 0;
};

template <typename List>
void print_into_memory(benchmark::State& state, const List& list, Format format) {
  // Summed over all iterations, because each iteration gets a fresh sink.
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingSink sink;
    write_item(sink, format, [&](Serializer& s) { write(s, list); });
    bytes += sink.bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Through the 1024-byte line-buffered writer, into /dev/null: the path of standard output.
template <typename List>
void print_into_dev_null(benchmark::State& state, const List& list, Format format) {
  // One untimed pass measures the output size, since the fd sink reports no byte count. The total
  // is then that size times the number of iterations.
  CountingSink counter;
  write_item(counter, format, [&](Serializer& s) { write(s, list); });
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    // A fresh writer each iteration. The flush sends its buffered tail inside the timed region.
    FdLineSink sink(fd);
    write_item(sink, format, [&](Serializer& s) { write(s, list); });
    sink.flush();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(counter.bytes * state.iterations()));
}

void BM_Nested_Memory(benchmark::State& state) {
  // The Format comes from the benchmark argument; the mapping is in the comment above the
  // registrations.
  print_into_memory(state, transfers(), static_cast<Format>(state.range(0)));
}
void BM_Flat_Memory(benchmark::State& state) {
  print_into_memory(state, flat_transfers(), static_cast<Format>(state.range(0)));
}
void BM_Flat_DevNull(benchmark::State& state) {
  print_into_dev_null(state, flat_transfers(), static_cast<Format>(state.range(0)));
}

// 0 json, 1 yaml, 2 raw, 3 csv. Nested transfers do not fit CSV (a record inside a record).
BENCHMARK(BM_Nested_Memory)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// Only the flat records also run with argument 3, which is CSV.
BENCHMARK(BM_Flat_Memory)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flat_DevNull)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
