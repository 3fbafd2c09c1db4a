// The lanes of a list's gRPC lookups: one lane until a refusal, then more; a connection's
// quota learned from a connection that refused lookups after answering others, and no
// connection given more than that.
#include "r42/sdk/grpc/lanes.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace r42::sdk::rpc {
namespace {

using Outcome = Lanes::Outcome;

// Channels that never connect by themselves: their states are what the test sets.
struct FakeStates {
  std::map<const grpc::Channel*, grpc_connectivity_state> states;
  std::vector<const grpc::Channel*> asked_to_connect;
  std::vector<std::shared_ptr<grpc::Channel>> made;

  std::shared_ptr<grpc::Channel> make() {
    auto channel = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
    states[channel.get()] = GRPC_CHANNEL_IDLE;
    made.push_back(channel);
    return channel;
  }
  grpc_connectivity_state probe(grpc::Channel& channel, bool connect) {
    auto& state = states.at(&channel);
    if (connect) {
      asked_to_connect.push_back(&channel);
      if (state == GRPC_CHANNEL_IDLE) state = GRPC_CHANNEL_CONNECTING;
    }
    return state;
  }
  void set(std::size_t lane, grpc_connectivity_state state) { states.at(made.at(lane).get()) = state; }
};

struct LanesTest : ::testing::Test {
  FakeStates fake;
  Lanes lanes{fake.make(), [this] { return fake.make(); },
              [this](grpc::Channel& channel, bool connect) { return fake.probe(channel, connect); }};

  // `count` lookups: the lane of each.
  std::vector<Lanes::Ticket> start(std::size_t count) {
    std::vector<Lanes::Ticket> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(lanes.next().ticket);
    return out;
  }
  static std::size_t on_lane(const std::vector<Lanes::Ticket>& tickets, std::size_t lane) {
    std::size_t n = 0;
    for (const auto& t : tickets) n += t.lane == lane ? 1 : 0;
    return n;
  }
};

TEST_F(LanesTest, OneLaneUntilARefusalThenMore) {
  // Idle at first: asked to connect, and every lookup waits for it.
  auto first = start(300);
  EXPECT_EQ(on_lane(first, 0), 300u);
  EXPECT_EQ(lanes.size(), 1u);
  EXPECT_EQ(fake.asked_to_connect.front(), fake.made[0].get());
  fake.set(0, GRPC_CHANNEL_READY);
  EXPECT_EQ(on_lane(start(50), 0), 50u);

  // The front closed the connection and refused lookups: each resend adds a lane, which
  // connects at once, up to the most.
  fake.set(0, GRPC_CHANNEL_CONNECTING);
  for (int i = 0; i < 40; ++i) (void)lanes.widen();
  EXPECT_EQ(lanes.size(), Lanes::kMaxLanes);
  for (std::size_t lane = 1; lane < Lanes::kMaxLanes; ++lane) {
    EXPECT_NE(std::find(fake.asked_to_connect.begin(), fake.asked_to_connect.end(), fake.made[lane].get()),
              fake.asked_to_connect.end())
        << lane;
  }
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);
}

TEST_F(LanesTest, AConnectionIsGivenNoMoreThanTheFrontServedOnOne) {
  fake.set(0, GRPC_CHANNEL_CONNECTING);
  // The refused lookup waits for the first lane's next connection; lane 1 is added.
  EXPECT_EQ(lanes.widen().ticket.lane, 0u);
  fake.set(1, GRPC_CHANNEL_READY);
  // The quota is not known yet: the connected lane takes everything.
  auto tickets = start(15);
  ASSERT_EQ(on_lane(tickets, 1), 15u);

  // It answered 10 and refused 5: its connection has ended; 10 a connection, from now on. Only
  // once all its lookups ended does the connection teach (the answers may come last).
  for (std::size_t i = 10; i < 15; ++i) lanes.ended(tickets[i], Outcome::Refused);
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);
  for (std::size_t i = 0; i < 10; ++i) lanes.ended(tickets[i], Outcome::Answered);
  EXPECT_EQ(lanes.quota(), 10u);

  // Lane 1's next connection takes 10; then lane 0's next connection, which one lookup already
  // waits for, 9; then new lanes, 10 waiting for each.
  fake.set(1, GRPC_CHANNEL_READY);
  EXPECT_EQ(on_lane(start(10), 1), 10u);
  EXPECT_EQ(on_lane(start(9), 0), 9u);
  EXPECT_EQ(lanes.size(), 2u);
  EXPECT_EQ(on_lane(start(10), 2), 10u);
  EXPECT_EQ(lanes.size(), 3u);
  EXPECT_EQ(start(1)[0].lane, 3u);

  // Those waiting for lane 2's connection count against it once it is there: it is full.
  fake.set(2, GRPC_CHANNEL_READY);
  EXPECT_EQ(start(1)[0].lane, 3u);
}

TEST_F(LanesTest, ConnectionsThatEndedWithoutARefusalOrWithoutAnAnswerTeachNothing) {
  fake.set(0, GRPC_CHANNEL_CONNECTING);
  (void)lanes.widen();
  fake.set(1, GRPC_CHANNEL_READY);
  auto tickets = start(8);
  for (const auto& t : tickets) lanes.ended(t, Outcome::Answered);
  fake.set(1, GRPC_CHANNEL_IDLE);
  (void)start(1);  // looks at lane 1 again: its connection is over
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);

  // A connection that refused everything (a server going away) does not make the quota zero.
  fake.set(1, GRPC_CHANNEL_READY);
  auto refused = start(4);
  for (const auto& t : refused) lanes.ended(t, Outcome::Refused);
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);

  // Failures other than refusals are not answers.
  fake.set(1, GRPC_CHANNEL_READY);
  auto mixed = start(6);
  lanes.ended(mixed[0], Outcome::Answered);
  lanes.ended(mixed[1], Outcome::Answered);
  for (std::size_t i = 2; i < 4; ++i) lanes.ended(mixed[i], Outcome::Failed);
  for (std::size_t i = 4; i < 6; ++i) lanes.ended(mixed[i], Outcome::Refused);
  EXPECT_EQ(lanes.quota(), 2u);
}

}  // namespace
}  // namespace r42::sdk::rpc
