// A channel of the ledger client that keeps a connection of its own.
#pragma once

#include <memory>

#include "r42/sdk/grpc/endpoint.hpp"

namespace r42::sdk::rpc {

// A channel as make_channel makes it, but one that shares no connection with any other
// channel (gRPC otherwise gives channels of the same target and settings one connection), and
// that sends no call again by itself: a lane of a list's lookups.
std::shared_ptr<grpc::Channel> make_own_channel(const Endpoint& endpoint,
                                                std::chrono::milliseconds connect = kConnectTimeout);

}  // namespace r42::sdk::rpc
