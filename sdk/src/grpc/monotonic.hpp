// Moments of the steady clock as gRPC takes them for its waits: on its monotonic clock, so that
// a step of the system clock neither ends a wait early nor draws it out.
#pragma once

#include <grpc/support/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace r42::sdk::rpc::detail {

inline gpr_timespec monotonic(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                      gpr_time_from_nanos(std::max<std::int64_t>(0, left.count()), GPR_TIMESPAN));
}

}  // namespace r42::sdk::rpc::detail
