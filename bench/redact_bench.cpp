// Redaction of a reply body of 1 MiB: ordinary text with no secret in it, and a hostile one
// made of a 4 KiB secret's prefix over and over; each also percent-encoded, which the redaction
// reads back in two ways. The goal is a time that grows with the text alone: the hostile body
// within a few times the ordinary one.
#include <benchmark/benchmark.h>

#include <string>

#include "r42/base/redact.hpp"

namespace {

const std::string kSecret = std::string(4095, 'a') + "b";

std::string body(bool hostile, bool encoded = false) {
  std::string out;
  while (out.size() < (std::size_t{1} << 20)) {
    if (encoded) {
      out += hostile ? std::string(4093, 'a') + "%61%61+" : std::string("error=invalid+grant&n=%7B12345%7d\n");
    } else {
      out += hostile ? kSecret.substr(0, 4095) + "c" : std::string("{\"error\":\"invalid_grant\",\"n\":12345}\n");
    }
  }
  return out;
}

void BM_RedactOrdinary(benchmark::State& state) {
  const std::string text = body(false);
  const std::string token = "eyJ0b2tlbiI6MX0.sig-123";
  for (auto _ : state) benchmark::DoNotOptimize(r42::base::http::redact(text, {kSecret, token, "pw"}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactOrdinary)->Unit(benchmark::kMillisecond);

void BM_RedactSecretPrefixes(benchmark::State& state) {
  const std::string text = body(true);
  for (auto _ : state) benchmark::DoNotOptimize(r42::base::http::redact(text, {kSecret}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactSecretPrefixes)->Unit(benchmark::kMillisecond);

void BM_RedactOrdinaryEncoded(benchmark::State& state) {
  const std::string text = body(false, true);
  const std::string token = "eyJ0b2tlbiI6MX0.sig-123";
  for (auto _ : state) benchmark::DoNotOptimize(r42::base::http::redact(text, {kSecret, token, "pw"}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactOrdinaryEncoded)->Unit(benchmark::kMillisecond);

void BM_RedactEncodedSecretPrefixes(benchmark::State& state) {
  const std::string text = body(true, true);
  for (auto _ : state) benchmark::DoNotOptimize(r42::base::http::redact(text, {kSecret}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactEncodedSecretPrefixes)->Unit(benchmark::kMillisecond);

}  // namespace
