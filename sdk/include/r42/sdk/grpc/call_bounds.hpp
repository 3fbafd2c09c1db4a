// How long a gRPC call may wait, the one place these bounds are set.
#pragma once

#include <chrono>

namespace r42::sdk::rpc {

// A unary call that has not ended this long after it started fails with DEADLINE_EXCEEDED.
inline constexpr std::chrono::seconds kUnaryDeadline{120};
// Opening a server stream waits this long at most for the channel to connect. An open stream
// has no deadline: an observation may stay quiet for as long as the ledger has nothing to send.
inline constexpr std::chrono::seconds kStreamConnectTimeout{30};
// How long one connection attempt of a channel may take, its TLS hand-shake included: gRPC's own
// default.
inline constexpr std::chrono::seconds kConnectTimeout{20};

// The bounds a transport applies. Always the constants above in the program; tests shorten them
// so that a peer that never answers fails a test in a moment rather than in minutes.
struct CallBounds {
  std::chrono::milliseconds unary = kUnaryDeadline;
  std::chrono::milliseconds stream_connect = kStreamConnectTimeout;
  std::chrono::milliseconds connect = kConnectTimeout;
};

}  // namespace r42::sdk::rpc
