// A list's lookup on the lanes, by its bounds: one still waiting for a lane by the time its
// sendings must have started ends as a time-out, never on the wire, and one sent again tells the
// lanes the end of its current sending, not that of an earlier one.
#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "r42/sdk/error.hpp"
#include "r42/sdk/grpc/lanes.hpp"
#include "r42/sdk/grpc/transport.hpp"
#include "r42/sdk/testing/fake_channel_states.hpp"
#include "r42/testing/fake_ledger.hpp"

namespace r42::sdk::rpc {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kPath = "/r42.sdk.R42QueryService/GetIndexedAccount";

std::shared_ptr<const detail::UnaryRequest> lookup_request(std::chrono::milliseconds within, std::string bytes = "q") {
  return std::make_shared<const detail::UnaryRequest>(nullptr, std::string(kPath), std::move(bytes), Metadata{},
                                                      std::chrono::system_clock::now() + within);
}

using r42::sdk::testing::FakeStates;

// A sending as the lanes see it.
struct Sending final : Lanes::Waiter {
  std::optional<Lanes::Pick> pick;
  void go(Lanes::Pick given) override { pick = std::move(given); }
  bool move(Lanes::Pick given) override {
    pick = std::move(given);
    return true;
  }
};

// Lanes at a quota of two lookups per connection (a connection answered two and refused the
// third), every lane's connections given theirs, one lookup in line.
struct FullLanes {
  FakeStates states;
  Lanes lanes{states.make(), [this] { return states.make(); },
              [this](grpc::Channel& channel, bool connect) { return states.probe(channel, connect); }};
  std::deque<Sending> sendings;

  FullLanes() {
    states.set(0, GRPC_CHANNEL_CONNECTING);
    lanes.widen(sendings.emplace_back());
    states.set(1, GRPC_CHANNEL_READY);
    for (int i = 0; i < 2; ++i) lanes.next(sendings.emplace_back());
    lanes.ended(sendings[0].pick->ticket, Lanes::Outcome::Answered);
    lanes.ended(sendings[1].pick->ticket, Lanes::Outcome::Answered);
    lanes.ended(sendings[2].pick->ticket, Lanes::Outcome::Refused);
    EXPECT_EQ(lanes.quota(), 2u);
    for (int i = 0; i < 100 && lanes.waiting() == 0; ++i) lanes.next(sendings.emplace_back());
    EXPECT_EQ(lanes.waiting(), 1u);
  }
};

void expect_timed_out(LaneCall& call) {
  try {
    (void)call.sent();
    ADD_FAILURE() << "sent";
  } catch (const R42Error& e) {
    const auto* status = e.cause<RpcStatus>();
    ASSERT_NE(status, nullptr) << e.what();
    EXPECT_EQ(status->code(), StatusCode::DeadlineExceeded);
    EXPECT_EQ(status->message(), "Deadline Exceeded");
  }
  EXPECT_FALSE(call.wire().sent);
}

// A lookup that waits in line for a lane ends by the time its sendings must have started, long
// before the call's own deadline, ringing its bell; sent again after that time, it ends at once
// without joining the line. One that had its lane by then is not touched.
TEST(LaneCallBounds, ALookupInLineEndsWhenItsSendingsMustHaveStarted) {
  FullLanes full;
  detail::Driver driver(&full.lanes);
  lookups::Bell bell;
  LaneCall call(full.lanes, driver, lookup_request(60s));
  call.tell(bell, 7);
  call.send();
  EXPECT_EQ(full.lanes.waiting(), 2u);
  call.start_by(Steady::now() + 50ms);
  EXPECT_EQ(bell.take(Steady::now() + 10s), std::vector<std::uint64_t>{7});
  EXPECT_EQ(full.lanes.waiting(), 1u);  // it left the line
  expect_timed_out(call);

  call.send(false, 1);
  EXPECT_EQ(bell.take(Steady::now() + 10s), std::vector<std::uint64_t>{7});
  EXPECT_EQ(full.lanes.waiting(), 1u);
  expect_timed_out(call);

  // A bound already past when it is set ends the wait at once.
  LaneCall late(full.lanes, driver, lookup_request(60s));
  late.tell(bell, 8);
  late.send();
  late.start_by(Steady::now() - 1ms);
  EXPECT_EQ(bell.take(Steady::now() + 10s), std::vector<std::uint64_t>{8});
  expect_timed_out(late);
}

// A lookup sent again has no end until its new sending ends (a lookup dropped meanwhile tells
// the lanes none of its earlier sending's), and once it has its lane, the time by which its
// sendings must have started passing ends nothing.
TEST(LaneCallBounds, ASendingUnderWayHasNoEndOfAnEarlierOneAndIsNotEndedByTheStartBound) {
  r42::testing::FakeLedger ledger;
  std::mutex mutex;
  int calls = 0;
  ledger.on(kPath, [&](const r42::testing::LedgerCall&) {
    std::lock_guard lock(mutex);
    if (calls++ == 0) return r42::testing::Reply::error(grpc::StatusCode::UNAVAILABLE, "away");
    r42::testing::Reply reply = r42::testing::Reply::ok(r42::testing::ReplyMessage("answer"));
    reply.delay = 300ms;
    return reply;
  });
  const auto channel = grpc::CreateChannel(ledger.address(), grpc::InsecureChannelCredentials());
  Lanes lanes(channel, [&] { return channel; }, [](grpc::Channel&, bool) { return GRPC_CHANNEL_READY; });
  detail::Driver driver(&lanes);
  lookups::Bell bell;
  LaneCall call(lanes, driver, lookup_request(60s));
  call.tell(bell, 1);
  call.send();
  ASSERT_EQ(bell.take(Steady::now() + 10s), std::vector<std::uint64_t>{1});
  EXPECT_THROW((void)call.sent().wait(), R42Error);
  const auto first_end = call.sent().ended_at();
  ASSERT_TRUE(first_end);
  EXPECT_EQ(*first_end, call.wire().ended);
  call.ended(Lanes::Outcome::Failed);

  call.send(false, 1);
  EXPECT_FALSE(call.sent().ended_at());
  call.start_by(Steady::now());
  ASSERT_EQ(bell.take(Steady::now() + 10s), std::vector<std::uint64_t>{1});
  const auto second_end = call.sent().ended_at();
  ASSERT_TRUE(second_end);
  EXPECT_GT(*second_end, *first_end);
  EXPECT_EQ(call.sent().wait(), "answer");
  EXPECT_EQ(call.sent().ended_at(), second_end);
  call.ended(Lanes::Outcome::Answered);
}

}  // namespace
}  // namespace r42::sdk::rpc
