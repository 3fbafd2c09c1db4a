// A point in time as the ledger reports it, held as seconds and nanoseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <string_view>

#include "r42/sdk/output/value.hpp"

namespace r42::sdk::types {

struct SystemTime {
  static constexpr std::string_view record_name = "SystemTime";

  std::uint64_t secs_since_epoch = 0;
  std::uint32_t nanos_since_epoch = 0;

  // Ledger timestamps are microseconds since the epoch. Held apart like this, every 64-bit
  // timestamp fits, which a nanosecond clock count would not.
  static constexpr SystemTime from_micros(std::uint64_t micros) noexcept {
    return {micros / 1'000'000, static_cast<std::uint32_t>(micros % 1'000'000) * 1'000};
  }

  void describe(output::Fields& f) const {
    f.field("secs_since_epoch", secs_since_epoch);
    f.field("nanos_since_epoch", nanos_since_epoch);
  }

  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

}  // namespace r42::sdk::types
