// The lanes of a list's gRPC lookups: the window on a few lanes from the start, more once a
// lookup was refused; a connection's quota learned from a connection that refused lookups after
// answering others, no connection given more than that (lookups wait in line instead); lookups
// spread over more lanes once answers slow down with a lane's load, not when they merely vary;
// and lookups dropped by a failed list leave no count behind.
#include "r42/sdk/grpc/lanes.hpp"

#include "r42/sdk/error.hpp"
#include "r42/sdk/grpc/transport.hpp"

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace r42::sdk::rpc {
namespace {

using Outcome = Lanes::Outcome;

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

// A lookup's sending as the lanes see it: the pick it was given, if any yet.
struct Sending final : Lanes::Waiter {
  std::optional<Lanes::Pick> pick;
  void go(Lanes::Pick given) override { pick = std::move(given); }
};

struct LanesTest : ::testing::Test {
  FakeStates fake;
  Lanes::Clock::time_point now{};
  Lanes lanes{fake.make(), [this] { return fake.make(); },
              [this](grpc::Channel& channel, bool connect) { return fake.probe(channel, connect); },
              [this] { return now; }};
  std::deque<Sending> sendings;  // stable addresses for the line

  // A new lookup: its sending, given its lane at once or waiting in line.
  Sending& send() {
    lanes.next(sendings.emplace_back());
    return sendings.back();
  }
  // `count` lookups that are given their lanes at once: the ticket of each.
  std::vector<Lanes::Ticket> start(std::size_t count) {
    std::vector<Lanes::Ticket> out;
    for (std::size_t i = 0; i < count; ++i) {
      Sending& sending = send();
      EXPECT_TRUE(sending.pick) << "lookup " << i << " waits";
      if (sending.pick) out.push_back(sending.pick->ticket);
    }
    return out;
  }
  Lanes::Ticket widen() {
    Sending& sending = sendings.emplace_back();
    lanes.widen(sending);
    EXPECT_TRUE(sending.pick);
    return sending.pick ? sending.pick->ticket : Lanes::Ticket{};
  }
  // Teaches the lanes a quota of two lookups per connection, then sends lookups until every
  // lane's connection has its two and the lanes are at the most: the last lookup waits. Returns
  // the index of the first of those lookups in `sendings`.
  std::size_t fill_at_quota_two() {
    fake.set(0, GRPC_CHANNEL_CONNECTING);
    std::vector<Lanes::Ticket> taught{widen()};
    fake.set(1, GRPC_CHANNEL_READY);
    auto more = start(2);
    taught.insert(taught.end(), more.begin(), more.end());
    lanes.ended(taught[0], Outcome::Answered);
    lanes.ended(taught[1], Outcome::Answered);
    lanes.ended(taught[2], Outcome::Refused);
    EXPECT_EQ(lanes.quota(), 2u);
    const std::size_t mark = sendings.size();
    while (send().pick && sendings.size() < mark + 100) {
    }
    EXPECT_EQ(lanes.size(), Lanes::kMaxLanes);
    EXPECT_EQ(lanes.waiting(), 1u);
    return mark;
  }
  // A lookup's request for a LaneCall, to be answered within `within`.
  static std::shared_ptr<const detail::UnaryRequest> lookup_request(std::chrono::milliseconds within) {
    return std::make_shared<const detail::UnaryRequest>(nullptr, "/r42.sdk.R42QueryService/GetIndexedAccount", "q",
                                                        Metadata{}, std::chrono::system_clock::now() + within);
  }
  static std::size_t on_lane(const std::vector<Lanes::Ticket>& tickets, std::size_t lane) {
    std::size_t n = 0;
    for (const auto& t : tickets) n += t.lane == lane ? 1 : 0;
    return n;
  }
};

TEST_F(LanesTest, TheWindowGoesOutAtOnceOnAFewLanesAndARefusalAddsMore) {
  // The listing's own request connected the first lane. The window's lookups go out at once, a
  // lane's worth on each of the first lanes; the new ones are asked to connect at once.
  fake.set(0, GRPC_CHANNEL_READY);
  auto window = start(Lanes::kFirstLanes * Lanes::kPerLane);
  EXPECT_EQ(lanes.size(), Lanes::kFirstLanes);
  for (std::size_t lane = 0; lane < Lanes::kFirstLanes; ++lane) {
    EXPECT_EQ(on_lane(window, lane), Lanes::kPerLane) << lane;
    if (lane == 0) continue;
    EXPECT_NE(std::find(fake.asked_to_connect.begin(), fake.asked_to_connect.end(), fake.made[lane].get()),
              fake.asked_to_connect.end())
        << lane;
  }
  EXPECT_EQ(window.front().load, 1u);
  EXPECT_EQ(window.back().load, Lanes::kPerLane);

  // A lane with room takes the next; beyond what the lanes take at once (an enrichment's second
  // lookups), the least busy takes more rather than anything waiting, and no lane is added.
  lanes.ended(window[2 * Lanes::kPerLane + 5], Outcome::Answered);
  EXPECT_EQ(start(1)[0].lane, 2u);
  (void)start(3);
  EXPECT_EQ(lanes.waiting(), 0u);
  EXPECT_EQ(lanes.size(), Lanes::kFirstLanes);
  EXPECT_EQ(lanes.streams(), Lanes::kUnknown);

  // The front closed the connections and refused lookups: each resend adds a lane, which
  // connects at once, up to the most.
  for (std::size_t lane = 0; lane < Lanes::kFirstLanes; ++lane) fake.set(lane, GRPC_CHANNEL_CONNECTING);
  for (int i = 0; i < 40; ++i) (void)widen();
  EXPECT_EQ(lanes.size(), Lanes::kMaxLanes);
  for (std::size_t lane = Lanes::kFirstLanes; lane < Lanes::kMaxLanes; ++lane) {
    EXPECT_NE(std::find(fake.asked_to_connect.begin(), fake.asked_to_connect.end(), fake.made[lane].get()),
              fake.asked_to_connect.end())
        << lane;
  }
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);
}

// A peer that no connection reaches (or whose certificate does not verify) meets the attempts of
// one lane: lanes are added once a lane was seen connected.
TEST_F(LanesTest, NoLaneIsAddedBeforeOneWasSeenConnected) {
  fake.set(0, GRPC_CHANNEL_TRANSIENT_FAILURE);
  auto waiting = start(Lanes::kPerLane + 1);
  EXPECT_EQ(lanes.size(), 1u);
  EXPECT_EQ(on_lane(waiting, 0), Lanes::kPerLane + 1);
  fake.set(0, GRPC_CHANNEL_READY);
  EXPECT_EQ(start(1)[0].lane, 1u);
  EXPECT_EQ(lanes.size(), 2u);
}

TEST_F(LanesTest, AConnectionIsGivenNoMoreThanTheFrontServedOnOne) {
  fake.set(0, GRPC_CHANNEL_CONNECTING);
  // The refused lookup waits for the first connection of a new lane: from now on the first
  // lane, whose refusals teach nothing, is left alone.
  std::vector<Lanes::Ticket> tickets{widen()};
  EXPECT_EQ(tickets[0].lane, 1u);
  fake.set(1, GRPC_CHANNEL_READY);
  // The quota is not known yet: the connected lane takes everything.
  auto more = start(14);
  ASSERT_EQ(on_lane(more, 1), 14u);
  tickets.insert(tickets.end(), more.begin(), more.end());

  // It answered 10 and refused 5: its connection has ended; 10 a connection, from now on. Only
  // once all its lookups ended does the connection teach (the answers may come last).
  for (std::size_t i = 10; i < 15; ++i) lanes.ended(tickets[i], Outcome::Refused);
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);
  for (std::size_t i = 0; i < 10; ++i) lanes.ended(tickets[i], Outcome::Answered);
  EXPECT_EQ(lanes.quota(), 10u);

  // Lane 1's next connection takes 10; then new lanes, 10 waiting for each.
  fake.set(1, GRPC_CHANNEL_READY);
  EXPECT_EQ(on_lane(start(10), 1), 10u);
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
  std::vector<Lanes::Ticket> tickets{widen()};
  fake.set(1, GRPC_CHANNEL_READY);
  auto more = start(8);
  tickets.insert(tickets.end(), more.begin(), more.end());
  for (const auto& t : tickets) lanes.ended(t, Outcome::Answered);
  fake.set(1, GRPC_CHANNEL_IDLE);
  auto refused = start(1);  // looks at lane 1 again: its connection is over
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);

  // A connection that refused everything (a server going away) does not make the quota zero.
  fake.set(1, GRPC_CHANNEL_READY);
  more = start(4);
  refused.insert(refused.end(), more.begin(), more.end());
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

TEST_F(LanesTest, AConnectionWithALookupDroppedUnansweredTeachesNoQuota) {
  fake.set(0, GRPC_CHANNEL_CONNECTING);
  std::vector<Lanes::Ticket> tickets{widen()};
  fake.set(tickets[0].lane, GRPC_CHANNEL_READY);
  auto more = start(4);
  tickets.insert(tickets.end(), more.begin(), more.end());
  ASSERT_EQ(on_lane(tickets, tickets[0].lane), 5u);
  // Its list failed while one was under way, which the connection might have answered.
  lanes.ended(tickets[0], Outcome::Answered);
  lanes.ended(tickets[1], Outcome::Answered);
  lanes.ended(tickets[2], Outcome::Dropped);
  lanes.ended(tickets[3], Outcome::Refused);
  lanes.ended(tickets[4], Outcome::Refused);
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);
}

TEST_F(LanesTest, WhenEveryLaneIsAtTheQuotaLookupsWaitInLineForTheNextConnection) {
  const std::size_t mark = fill_at_quota_two();
  Sending& first = sendings.back();
  Sending& second = send();
  Sending& dropped = send();
  Sending& third = send();
  EXPECT_EQ(lanes.waiting(), 4u);
  EXPECT_TRUE(lanes.withdraw(dropped));

  // Lane 5's connection comes and serves its two; once it closes, the next one has room for the
  // first two in line.
  fake.set(5, GRPC_CHANNEL_READY);
  lanes.poll();
  EXPECT_FALSE(first.pick);
  fake.set(5, GRPC_CHANNEL_IDLE);
  lanes.poll();
  ASSERT_TRUE(first.pick && second.pick);
  EXPECT_EQ(first.pick->ticket.lane, 5u);
  EXPECT_EQ(second.pick->ticket.lane, 5u);
  EXPECT_FALSE(third.pick);
  EXPECT_FALSE(lanes.withdraw(first));

  // Lane 6's connection answered both of its lookups: it is used up, and the next one takes the
  // third in line as soon as the lanes hear of it.
  fake.set(6, GRPC_CHANNEL_READY);
  lanes.poll();
  for (std::size_t i = mark; i < sendings.size(); ++i) {
    const auto& pick = sendings[i].pick;
    if (pick && pick->ticket.lane == 6) lanes.ended(pick->ticket, Outcome::Answered);
  }
  ASSERT_TRUE(third.pick);
  EXPECT_EQ(third.pick->ticket.lane, 6u);
  EXPECT_FALSE(dropped.pick);
  EXPECT_EQ(lanes.waiting(), 0u);

  // Since the quota was known, no connection was given more than it.
  std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> given;
  for (std::size_t i = mark; i < sendings.size(); ++i) {
    if (const auto& pick = sendings[i].pick) {
      const std::size_t n = ++given[std::make_pair(pick->ticket.lane, pick->ticket.period)];
      EXPECT_LE(n, 2u) << "lane " << pick->ticket.lane;
    }
  }
}

// Answer times of the first window, as a server gives them, their ends told in the order the
// lookups went (as a list takes them): lookups that wait for a connection's few streams take
// longer the more were under way on their lane; answer times that merely vary, or grow with the
// order in which a server takes the calls, leave the lanes as they are.
TEST_F(LanesTest, LanesSpreadWhenAnswersSlowDownWithTheLaneLoadNotWhenTheyVary) {
  using std::chrono::microseconds;
  // A fixed sequence of numbers in [0, 1) (a linear congruential generator), so that the
  // recorded answer times are the same in every run.
  struct Numbers {
    std::uint64_t state;
    double next() {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<double>(state >> 11) / static_cast<double>(std::uint64_t{1} << 53);
    }
  };
  struct Case {
    const char* server;
    // The answer time of a lookup: its place among those sent, its lane and its lane's load.
    microseconds (*took)(Numbers& random, std::size_t sent, std::size_t lane, std::size_t load);
    bool spread;
  };
  const Case cases[] = {
      {"uniform 1-80 ms",
       [](Numbers& r, std::size_t, std::size_t, std::size_t) { return microseconds(1000 + int(79000 * r.next())); },
       false},
      {"1-5 ms, a tail of 10 % at 60 ms",
       [](Numbers& r, std::size_t, std::size_t, std::size_t) {
         return microseconds(r.next() < 0.1 ? 60000 : 1000 + int(4000 * r.next()));
       },
       false},
      {"20 ms, a little jitter",
       [](Numbers& r, std::size_t, std::size_t, std::size_t) { return microseconds(19000 + int(2000 * r.next())); },
       false},
      {"one call after another, 0.3 ms each",
       [](Numbers&, std::size_t sent, std::size_t, std::size_t) { return microseconds(300 * (sent + 1)); }, false},
      {"8 streams a connection, 20 ms each, new lanes after a hand-shake",
       [](Numbers& r, std::size_t, std::size_t lane, std::size_t load) {
         return microseconds(20000 * ((load + 7) / 8) + (lane > 0 ? 3000 : 0) + int(1000 * r.next()));
       },
       true},
      {"1 stream a connection, 20 ms each",
       [](Numbers&, std::size_t, std::size_t, std::size_t load) { return microseconds(20000 * load); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(seed);
      Numbers random{seed};
      FakeStates states;
      Lanes::Clock::time_point at{};
      Lanes spread(states.make(), [&] { return states.make(); },
                   [&](grpc::Channel& channel, bool connect) { return states.probe(channel, connect); },
                   [&] { return at; });
      states.set(0, GRPC_CHANNEL_READY);
      std::deque<Sending> window(Lanes::kFirstLanes * Lanes::kPerLane);
      for (auto& s : window) {
        spread.next(s);
        ASSERT_TRUE(s.pick);
      }
      microseconds taken{0};
      for (std::size_t i = 0; i < window.size(); ++i) {
        const auto& ticket = window[i].pick->ticket;
        taken = std::max(taken, c.took(random, i, ticket.lane, ticket.load));
        at = Lanes::Clock::time_point{} + taken;
        spread.ended(ticket, Outcome::Answered);
      }
      ASSERT_EQ(spread.size(), Lanes::kFirstLanes);

      // The next window: on the same lanes, or as many on a lane as its connection showed it
      // carries and the others on new lanes, up to the most.
      std::deque<Sending> next(Lanes::kFirstLanes * Lanes::kPerLane);
      std::map<std::size_t, std::size_t> on_lane;
      for (auto& s : next) {
        spread.next(s);
        ASSERT_TRUE(s.pick);
        ++on_lane[s.pick->ticket.lane];
      }
      if (c.spread) {
        EXPECT_LE(spread.streams(), 8u);
        EXPECT_EQ(spread.size(), Lanes::kMaxLanes);
      } else {
        EXPECT_EQ(spread.streams(), Lanes::kUnknown);
        EXPECT_EQ(spread.size(), Lanes::kFirstLanes);
        for (const auto& [lane, n] : on_lane) EXPECT_EQ(n, Lanes::kPerLane) << "lane " << lane;
      }
    }
  }
}

// A lookup waits for its lane at most until its deadline, and goes once a lane has room: the
// driver looks at the lanes meanwhile, and ends the wait at the deadline, ringing the lookup's
// bell with nobody waiting for it.
TEST_F(LanesTest, ALookupThatFindsNoRoomEndsAtItsDeadline) {
  (void)fill_at_quota_two();
  detail::Driver driver(&lanes);
  lookups::Bell bell;
  LaneCall late(lanes, driver, lookup_request(std::chrono::milliseconds(50)));
  late.tell(bell, 7);
  late.send();
  EXPECT_EQ(lanes.waiting(), 2u);
  EXPECT_EQ(bell.take(std::chrono::steady_clock::now() + std::chrono::seconds(10)),
            std::vector<std::uint64_t>{7});
  EXPECT_EQ(lanes.waiting(), 1u);  // it left the line
  for (int twice = 0; twice < 2; ++twice) {  // and says so again
    try {
      (void)late.sent();
      ADD_FAILURE() << "sent without room";
    } catch (const R42Error& e) {
      const auto* status = e.cause<RpcStatus>();
      ASSERT_NE(status, nullptr) << e.what();
      EXPECT_EQ(status->code(), StatusCode::DeadlineExceeded);
    }
  }
  EXPECT_FALSE(late.wire().sent);

  // Lane 3's connection comes and goes: the next one has room for the one in line and this one.
  LaneCall call(lanes, driver, lookup_request(std::chrono::seconds(10)));
  call.send();
  fake.set(3, GRPC_CHANNEL_READY);
  fake.await_look(3);
  fake.set(3, GRPC_CHANNEL_IDLE);
  (void)call.sent();
  EXPECT_EQ(call.ticket().lane, 3u);
  EXPECT_EQ(lanes.waiting(), 0u);
}

// A list that fails drops its lookups: those under way leave no count on their lanes, so that
// the next list of the client starts as the first did.
TEST_F(LanesTest, LookupsDroppedByAFailedListLeaveNoCountBehind) {
  fake.set(0, GRPC_CHANNEL_READY);
  {
    detail::Driver driver(&lanes);
    std::vector<std::unique_ptr<LaneCall>> list;
    for (std::size_t i = 0; i < Lanes::kFirstLanes * Lanes::kPerLane + 2; ++i) {
      list.push_back(std::make_unique<LaneCall>(lanes, driver, lookup_request(std::chrono::seconds(60))));
      list.back()->send();
    }
    (void)list[0]->sent();
    list[0]->ended(Outcome::Answered);
  }
  EXPECT_EQ(lanes.waiting(), 0u);
  auto next = start(Lanes::kFirstLanes * Lanes::kPerLane);
  for (std::size_t lane = 0; lane < Lanes::kFirstLanes; ++lane) EXPECT_EQ(on_lane(next, lane), Lanes::kPerLane) << lane;
  for (const auto& ticket : next) EXPECT_LE(ticket.load, Lanes::kPerLane);
}

}  // namespace
}  // namespace r42::sdk::rpc
