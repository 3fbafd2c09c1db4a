// Channels for tests of the lanes that never connect by themselves: their states are what the
// test sets.
#pragma once

#include <grpc/impl/codegen/connectivity_state.h>
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace r42::sdk::testing {

// Channels that never connect by themselves: their states are what the test sets (from the
// test's thread, while a driver's thread may be looking at the lanes).
struct FakeStates {
  std::mutex mutex;
  std::map<const grpc::Channel*, grpc_connectivity_state> states;
  std::vector<const grpc::Channel*> asked_to_connect;
  std::vector<std::shared_ptr<grpc::Channel>> made;
  std::map<const grpc::Channel*, std::size_t> probes;

  std::shared_ptr<grpc::Channel> make() {
    auto channel = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
    std::lock_guard lock(mutex);
    states[channel.get()] = GRPC_CHANNEL_IDLE;
    made.push_back(channel);
    return channel;
  }
  grpc_connectivity_state probe(grpc::Channel& channel, bool connect) {
    std::lock_guard lock(mutex);
    ++probes[&channel];
    auto& state = states.at(&channel);
    if (connect) {
      asked_to_connect.push_back(&channel);
      if (state == GRPC_CHANNEL_IDLE) state = GRPC_CHANNEL_CONNECTING;
    }
    return state;
  }
  void set(std::size_t lane, grpc_connectivity_state state) {
    std::lock_guard lock(mutex);
    states.at(made.at(lane).get()) = state;
  }
  // Waits (a while at most) until the lane's state was looked at once more.
  void await_look(std::size_t lane) {
    std::size_t seen;
    {
      std::lock_guard lock(mutex);
      seen = probes[made.at(lane).get()];
    }
    for (int i = 0; i < 10000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (probes[made.at(lane).get()] > seen) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "lane " << lane << " was not looked at";
  }
};

}  // namespace r42::sdk::testing
