// The lanes of a list's gRPC lookups: the window on a few lanes from the start, more once a
// lookup was refused; a connection's quota learned from a connection that refused lookups after
// answering others, no connection given more than that (lookups wait in line instead); lookups
// spread over more lanes once first lanes of unlike shares carry alike, their other lookups held
// unwritten (a stream limit per connection), not when answers vary or writes come late; and
// lookups dropped by a failed list leave no count behind.
#include "r42/sdk/grpc/lanes.hpp"

#include "r42/sdk/error.hpp"
#include "r42/sdk/grpc/transport.hpp"
#include "r42/sdk/testing/fake_channel_states.hpp"
#include "r42/testing/fake_ledger.hpp"
#include "r42/testing/silent_listener.hpp"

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
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace r42::sdk::rpc {
namespace {

using Outcome = Lanes::Outcome;
// The first window: the first lanes' shares.
constexpr std::size_t kWindow =
    Lanes::kFirstShares[0] + Lanes::kFirstShares[1] + Lanes::kFirstShares[2] + Lanes::kFirstShares[3];
// The first lane with the largest share.
constexpr std::size_t kLargestShare = 1;

using r42::sdk::testing::FakeStates;

// A lookup's sending as the lanes see it: the pick it was given, if any yet.
struct Sending final : Lanes::Waiter {
  std::optional<Lanes::Pick> pick;
  // Its request was written after the lanes last looked: it stays where it is.
  bool written_meanwhile = false;
  std::size_t moves = 0;
  void go(Lanes::Pick given) override { pick = std::move(given); }
  // The lanes move only what the transport has not written.
  bool move(Lanes::Pick given) override {
    if (written_meanwhile) return false;
    pick = std::move(given);
    ++moves;
    return true;
  }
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
  // Teaches the lanes a quota of two lookups per connection: lane 1's connection answered two
  // and refused the third.
  void teach_quota_two() {
    fake.set(0, GRPC_CHANNEL_CONNECTING);
    std::vector<Lanes::Ticket> taught{widen()};
    fake.set(1, GRPC_CHANNEL_READY);
    auto more = start(2);
    taught.insert(taught.end(), more.begin(), more.end());
    lanes.ended(taught[0], Outcome::Answered);
    lanes.ended(taught[1], Outcome::Answered);
    lanes.ended(taught[2], Outcome::Refused);
    EXPECT_EQ(lanes.quota(), 2u);
  }
  // Teaches the lanes a quota of two lookups per connection, then sends lookups until every
  // lane's connection has its two and the lanes are at the most: the last lookup waits. Returns
  // the index of the first of those lookups in `sendings`.
  std::size_t fill_at_quota_two() {
    teach_quota_two();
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

TEST_F(LanesTest, TheWindowGoesOutAtOnceOnAFewLanesSideBySideAndARefusalAddsMore) {
  // The listing's own request connected the first lane: a short list stays on it.
  fake.set(0, GRPC_CHANNEL_READY);
  auto window = start(Lanes::kFirstShares[0]);
  EXPECT_EQ(lanes.size(), 1u);
  EXPECT_EQ(window.front().load, 1u);
  EXPECT_EQ(window.back().load, Lanes::kFirstShares[0]);

  // The rest of the window goes out at once, each lane's share of it on each of the first lanes,
  // those after the first side by side: three of lane 1's, two of lane 2's and one of
  // lane 3's in every six. The new lanes are asked to connect at once.
  const auto rest = start(kWindow - Lanes::kFirstShares[0]);
  window.insert(window.end(), rest.begin(), rest.end());
  EXPECT_EQ(lanes.size(), Lanes::kFirstLanes);
  for (std::size_t lane = 0; lane < Lanes::kFirstLanes; ++lane) {
    EXPECT_EQ(on_lane(window, lane), Lanes::kFirstShares[lane]) << lane;
    if (lane == 0) continue;
    EXPECT_NE(std::find(fake.asked_to_connect.begin(), fake.asked_to_connect.end(), fake.made[lane].get()),
              fake.asked_to_connect.end())
        << lane;
  }
  for (std::size_t i = Lanes::kFirstShares[0]; i < kWindow; i += 6) {
    const std::vector<Lanes::Ticket> six(window.begin() + i, window.begin() + i + 6);
    EXPECT_EQ(on_lane(six, 1), 3u) << i;
    EXPECT_EQ(on_lane(six, 2), 2u) << i;
    EXPECT_EQ(on_lane(six, 3), 1u) << i;
  }

  // A lane with room takes the next; beyond what the lanes take at once (an enrichment's second
  // lookups), the least busy takes more rather than anything waiting, and no lane is added.
  const auto on_two = std::find_if(window.begin(), window.end(), [](const auto& t) { return t.lane == 2; });
  lanes.ended(*on_two, Outcome::Answered);
  EXPECT_EQ(start(1)[0].lane, 2u);
  EXPECT_EQ(start(1)[0].lane, 3u);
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

  // A connection whose lookups failed was cut (a reset, a restart), not closed at a quota:
  // however many it answered before the refusals, it teaches nothing.
  fake.set(1, GRPC_CHANNEL_IDLE);
  auto mixed = start(1);  // waits for the next connection, which the lanes see begin
  fake.set(1, GRPC_CHANNEL_READY);
  more = start(5);
  mixed.insert(mixed.end(), more.begin(), more.end());
  lanes.ended(mixed[0], Outcome::Answered);
  lanes.ended(mixed[1], Outcome::Answered);
  for (std::size_t i = 2; i < 4; ++i) lanes.ended(mixed[i], Outcome::Failed);
  for (std::size_t i = 4; i < 6; ++i) lanes.ended(mixed[i], Outcome::Refused);
  EXPECT_EQ(lanes.quota(), Lanes::kUnknown);

  // Without the failures, the same connection (seen to begin) teaches its 2.
  fake.set(1, GRPC_CHANNEL_IDLE);
  auto clean = start(1);
  fake.set(1, GRPC_CHANNEL_READY);
  more = start(3);
  clean.insert(clean.end(), more.begin(), more.end());
  lanes.ended(clean[0], Outcome::Answered);
  lanes.ended(clean[1], Outcome::Answered);
  for (std::size_t i = 2; i < 4; ++i) lanes.ended(clean[i], Outcome::Refused);
  EXPECT_EQ(lanes.quota(), 2u);
}

// Lookups that waited for a lane's next connection may go to two, when gRPC connects again
// unseen: that count is off, and what most connections served holds.
TEST_F(LanesTest, TheQuotaIsWhatMostConnectionsServed) {
  fake.set(0, GRPC_CHANNEL_CONNECTING);
  std::vector<std::vector<Lanes::Ticket>> connections{{widen()}};
  const std::size_t lane = connections[0][0].lane;
  fake.set(lane, GRPC_CHANNEL_READY);
  for (std::size_t c = 0; c < 3; ++c) {
    auto more = start(c == 0 ? 2 : 3);
    connections.back().insert(connections.back().end(), more.begin(), more.end());
    ASSERT_EQ(on_lane(connections.back(), lane), connections.back().size());
    if (c == 2) break;
    // The lane's next connection: these wait for it, and the lanes see it begin.
    fake.set(lane, GRPC_CHANNEL_IDLE);
    connections.push_back(start(3));
    fake.set(lane, GRPC_CHANNEL_READY);
  }
  const auto end = [&](const std::vector<Lanes::Ticket>& tickets, std::size_t answered) {
    for (std::size_t i = 0; i < tickets.size(); ++i) lanes.ended(tickets[i], i < answered ? Outcome::Answered : Outcome::Refused);
  };
  end(connections[0], 1);
  EXPECT_EQ(lanes.quota(), 1u);
  end(connections[1], 1);
  end(connections[2], 2);  // two connections counted as one
  EXPECT_EQ(lanes.quota(), 1u);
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
      const std::size_t n = ++given[std::make_pair(pick->ticket.lane, pick->ticket.connection)];
      EXPECT_LE(n, 2u) << "lane " << pick->ticket.lane;
    }
  }
}

// A list of 1,000 lookups through a front, as the lanes meet it, their ends told as they come:
// each lane's connection comes up a set-up time after the lane was added (the first is up from
// the start) and carries a number of streams at once, the lookups above it waiting unwritten for
// a free stream in the order they went; the ledger answers the k-th lookup it takes after the
// row's answer time (or one after another). The window's lookups go out a pace apart, the later
// ones as earlier ones are told to have ended (as they end, or in batches with the moments they
// ended). Behind a stream limit the lanes spread from the first window's early answers on, each
// new lookup on a lane with fewer under way than the streams they showed while lanes may be
// added; answer times that vary, grow with the ledger's order or need a long set-up, and writes
// that come late on two lanes of one share, leave the list on the first lanes.
TEST_F(LanesTest, LanesSpreadBehindAStreamLimitPerConnectionNotWhenAnswersVary) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // A fixed sequence of numbers in [0, 1) (a linear congruential generator), so that the
  // answer times are the same in every run.
  struct Numbers {
    std::uint64_t state;
    double next() {
      state = state * 6364136223846793005u + 1442695040888963407u;
      return static_cast<double>(state >> 11) / static_cast<double>(std::uint64_t{1} << 53);
    }
  };
  using Answer = microseconds (*)(Numbers& random, std::size_t taken);
  struct Case {
    const char* front;
    std::size_t streams;  // at once on a connection; 0: no limit
    Answer answer;
    microseconds setup = milliseconds(3);
    microseconds pace{0};  // between two lookups of the first window
    bool one_by_one = false;  // the ledger answers one lookup after another
    // Ends are told to the lanes at the next multiple of this (a busy list), with the moment the
    // transport saw them; 0: as they come.
    microseconds told_every{0};
    // The largest lane's connection stalls for this long in the middle of its first answers (at
    // 23.5 ms): the answers that come meanwhile come at its end.
    microseconds stall{0};
    // The writes of the requests after the 40th on each lane of 64 come this much late (a busy
    // writer, not a stream limit).
    microseconds write_lag{0};
  };
  const Answer twenty = [](Numbers& r, std::size_t) { return microseconds(20000 + int(1000 * r.next())); };
  const Answer two_hundred = [](Numbers& r, std::size_t) { return microseconds(200000 + int(1000 * r.next())); };
  // A link of 60 ms round trip: a stream is free again a round trip after the ledger answered.
  const Answer far = [](Numbers& r, std::size_t) { return microseconds(80000 + int(1000 * r.next())); };
  const Case spread[] = {
      {"1 stream, 20 ms", 1, twenty},
      {"8 streams, 20 ms", 8, twenty},
      {"8 streams, 20 ms, connections set up in 120 ms", 8, twenty, milliseconds(120)},
      {"16 streams, 20 ms", 16, twenty},
      {"16 streams, 20 ms, connections set up in 120 ms", 16, twenty, milliseconds(120)},
      {"16 streams, 60 ms round trip", 16, far, milliseconds(180)},
      {"16 streams, 20 ms, the window sent over 60 ms", 16, twenty, milliseconds(3), microseconds(60000 / 256)},
      {"16 streams, 20 ms, ends told every 15 ms", 16, twenty, milliseconds(3), microseconds(0), false,
       milliseconds(15)},
      {"19 streams, 200 ms", 19, two_hundred},
      {"24 streams, 20 ms", 24, twenty},
      {"32 streams, 20 ms", 32, twenty},
      {"48 streams, 20 ms", 48, twenty},
      {"48 streams, 300-700 ms, connections set up in 120 ms", 48,
       [](Numbers& r, std::size_t) { return microseconds(300000 + int(400000 * r.next())); }, milliseconds(120)},
  };
  const Case stay[] = {
      {"uniform 1-80 ms", 0, [](Numbers& r, std::size_t) { return microseconds(1000 + int(79000 * r.next())); }},
      {"uniform 1-80 ms, connections set up in 120 ms", 0,
       [](Numbers& r, std::size_t) { return microseconds(1000 + int(79000 * r.next())); }, milliseconds(120)},
      {"1-5 ms, a tail of 10 % at 60 ms", 0,
       [](Numbers& r, std::size_t) { return microseconds(r.next() < 0.1 ? 60000 : 1000 + int(4000 * r.next())); }},
      {"5 ms, or 100 ms for 30 %", 0,
       [](Numbers& r, std::size_t) { return microseconds(r.next() < 0.3 ? 100000 : 5000); }},
      {"20 ms, a little jitter", 0, twenty},
      {"20 ms, the window sent over 60 ms", 0, twenty, milliseconds(3), microseconds(60000 / 256)},
      {"20 ms, the largest lane's connection stalls for 60 ms", 0, twenty, milliseconds(3), microseconds(0), false,
       microseconds(0), milliseconds(60)},
      {"uniform 1-80 ms, ends told every 15 ms", 0,
       [](Numbers& r, std::size_t) { return microseconds(1000 + int(79000 * r.next())); }, milliseconds(3),
       microseconds(0), false, milliseconds(15)},
      {"20 ms, the writes after the 40th on the lanes of 64 come 15 ms late", 0, twenty, milliseconds(3),
       microseconds(0), false, microseconds(0), microseconds(0), milliseconds(15)},
      {"warming up: 2 k ms for the k-th of the first 64, then 20 ms", 0,
       [](Numbers&, std::size_t k) { return microseconds(k < 64 ? 2000 * (k + 1) : 20000); }},
      {"warming up, connections set up in 120 ms", 0,
       [](Numbers&, std::size_t k) { return microseconds(k < 64 ? 2000 * (k + 1) : 20000); }, milliseconds(120)},
      {"one after another, 0.3 ms each", 0, [](Numbers&, std::size_t) { return microseconds(300); },
       milliseconds(3), microseconds(0), true},
      {"128 streams (nginx's default), 20 ms", 128, twenty},
  };

  static constexpr std::size_t kLookups = 1000;
  // Runs the list through the front of `c`: the lanes' streams once they showed them, how many
  // of the first window's lookups had ended then, and whether a lookup went to a lane with more than that under way
  // while lanes could still be added.
  struct Seen {
    std::size_t streams = Lanes::kUnknown;
    std::size_t window_ended = 0;  // of the first window's lookups
    bool crowded = false;
    std::size_t lanes = 0;
    microseconds took{0};
    microseconds mean_answer{0};
  };
  const auto run = [](const Case& c, std::uint64_t seed) {
    Numbers random{seed};
    FakeStates states;
    std::int64_t now = 0;  // µs
    Lanes lanes(states.make(), [&] { return states.make(); },
                [&](grpc::Channel& channel, bool connect) { return states.probe(channel, connect); },
                [&] { return Lanes::Clock::time_point{} + microseconds(now); });
    states.set(0, GRPC_CHANNEL_READY);
    struct Connection {
      std::int64_t up = 0;
      std::size_t active = 0;
      std::size_t taken = 0;
    };
    std::vector<Connection> connections{Connection{}};
    std::deque<Sending> sendings;
    std::set<std::size_t> held;  // sent, not taken by the ledger yet, in the order they went
    enum Kind { Send, Up, End, Told };
    std::multimap<std::int64_t, std::pair<Kind, std::size_t>> events;
    std::size_t sent = 0, ended = 0, window_ended = 0, taken = 0;
    std::int64_t ledger_free = 0;
    std::int64_t answers = 0;  // the sum of the answer times
    std::map<std::size_t, std::int64_t> ends;  // when each lookup ended
    Seen seen;
    const auto take = [&] {
      for (auto it = held.begin(); it != held.end();) {
        const auto& ticket = sendings[*it].pick->ticket;
        Connection& connection = connections[ticket.lane];
        if (now < connection.up || (c.streams != 0 && connection.active >= c.streams)) {
          ++it;
          continue;
        }
        ++connection.active;
        // The request is written as its stream starts.
        const bool lags =
            ticket.lane < Lanes::kFirstLanes && Lanes::kFirstShares[ticket.lane] == 64 && ++connection.taken > 40;
        const std::int64_t write = now + (lags ? c.write_lag.count() : 0);
        if (ticket.written) ticket.written->set(Lanes::Clock::time_point{} + microseconds(write));
        const std::int64_t took = c.answer(random, taken++).count();
        answers += took;
        std::int64_t done = c.one_by_one ? (ledger_free = std::max(ledger_free, now) + took) : now + took;
        constexpr std::int64_t kStallFrom = 23500;
        if (ticket.lane == kLargestShare && done >= kStallFrom && done < kStallFrom + c.stall.count()) {
          done = kStallFrom + c.stall.count();
        }
        events.emplace(done, std::make_pair(End, *it));
        it = held.erase(it);
      }
    };
    const auto send = [&] {
      Sending& sending = sendings.emplace_back();
      lanes.next(sending);
      EXPECT_TRUE(sending.pick);
      if (!sending.pick) return;
      const auto& ticket = sending.pick->ticket;
      if (seen.streams != Lanes::kUnknown && lanes.size() < Lanes::kMaxLanes && ticket.load > seen.streams) {
        seen.crowded = true;
      }
      held.insert(sent++);
    };
    // Lanes added for new lookups or for those moved off a full lane connect a set-up time later.
    const auto connect_new_lanes = [&] {
      while (connections.size() < lanes.size()) {
        connections.push_back(Connection{now + c.setup.count(), 0});
        events.emplace(connections.back().up, std::make_pair(Up, connections.size() - 1));
      }
    };
    for (std::size_t i = 0; i < kWindow; ++i) events.emplace(static_cast<std::int64_t>(i) * c.pace.count(), std::make_pair(Send, i));
    while (!events.empty()) {
      const auto event = events.begin();
      now = event->first;
      const auto [kind, index] = event->second;
      events.erase(event);
      if (kind == Send) send();
      connect_new_lanes();
      if (kind == Up) states.set(index, GRPC_CHANNEL_READY);
      if (kind == End) {
        // The stream is free at once; the lanes hear of it later in a busy list.
        --connections[sendings[index].pick->ticket.lane].active;
        ends[index] = now;
        if (c.told_every.count() > 0) {
          const std::int64_t every = c.told_every.count();
          events.emplace((now / every + 1) * every, std::make_pair(Told, index));
        }
      }
      if (kind == Told || (kind == End && c.told_every.count() == 0)) {
        lanes.ended(sendings[index].pick->ticket, Outcome::Answered,
                    Lanes::Clock::time_point{} + microseconds(ends[index]));
        ++ended;
        if (index < kWindow) ++window_ended;
        if (seen.streams == Lanes::kUnknown && lanes.streams() != Lanes::kUnknown) {
          seen.streams = lanes.streams();
          seen.window_ended = window_ended;
        }
        if (sent < kLookups && sent - ended < kWindow) send();
        connect_new_lanes();
      }
      take();
    }
    EXPECT_EQ(ended, kLookups);
    seen.lanes = lanes.size();
    seen.took = microseconds(now);
    seen.mean_answer = microseconds(answers / static_cast<std::int64_t>(taken));
    return seen;
  };

  for (const auto& c : spread) {
    SCOPED_TRACE(c.front);
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(seed);
      const Seen seen = run(c, seed);
      EXPECT_LE(seen.streams, c.streams);
      EXPECT_GE(seen.streams, c.streams / 2);
      // From the early answers: a third of the largest lane's share at least was still under way.
      EXPECT_LE(seen.window_ended, kWindow - Lanes::kFirstShares[kLargestShare] / 3);
      EXPECT_FALSE(seen.crowded);
      EXPECT_GT(seen.lanes, Lanes::kFirstLanes);
      // The lookups held on the first lanes went where a stream was free: the list took about as
      // long as the most lanes carrying the limit's streams each take, after the first lanes' and
      // the new lanes' set-up (a quarter longer at most, and two answer times).
      const std::size_t at_once = std::min(kWindow, Lanes::kMaxLanes * c.streams);
      const auto rounds = static_cast<std::int64_t>((kLookups + at_once - 1) / at_once);
      EXPECT_LE(seen.took, (2 * c.setup + rounds * seen.mean_answer) * 5 / 4 + 2 * seen.mean_answer);
    }
  }
  for (const auto& c : stay) {
    SCOPED_TRACE(c.front);
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE(seed);
      const Seen seen = run(c, seed);
      EXPECT_EQ(seen.streams, Lanes::kUnknown);
      EXPECT_EQ(seen.lanes, Lanes::kFirstLanes);
    }
  }
}


// Behind a front that closes each connection after 10 requests, the quota learned: a fault cuts
// a connection of the lane (its lookups fail), or no connection can be made for a while once the
// front closed one (the lookups given to the lane meanwhile fail at once). The lanes learn
// nothing from it, and the lane's next connection is given the front's 10 from its first: none
// counted for it that it never carried, nor it counted on the cut one (gRPC may connect again
// before the lanes look).
TEST_F(LanesTest, AConnectionThatAFaultCutTeachesNoQuotaAndTheNextTakesTheFrontsFull10) {
  enum class Fault { Reset, ResetSeen, NoConnection };
  const std::pair<Fault, const char*> rows[] = {
      {Fault::Reset, "reset at the 7th, gRPC connecting again unseen"},
      {Fault::ResetSeen, "reset at the 7th, the channel down while its failures are told"},
      {Fault::NoConnection, "no connection made for a while once the front closed one"},
  };
  for (const auto& [fault, name] : rows) {
    SCOPED_TRACE(name);
    FakeStates states;
    Lanes faulted(states.make(), [&] { return states.make(); },
                  [&](grpc::Channel& channel, bool connect) { return states.probe(channel, connect); });
    std::deque<Sending> own;
    const auto give = [&](std::size_t count) {
      std::vector<Lanes::Ticket> tickets;
      for (std::size_t i = 0; i < count; ++i) {
        Sending& sending = own.emplace_back();
        faulted.next(sending);
        if (sending.pick) tickets.push_back(sending.pick->ticket);
      }
      return tickets;
    };
    // The quota: lane 1's first connection answered 10 and refused the rest.
    states.set(0, GRPC_CHANNEL_CONNECTING);
    Sending& first = own.emplace_back();
    faulted.widen(first);
    states.set(1, GRPC_CHANNEL_READY);
    auto taught = give(13);
    taught.insert(taught.begin(), first.pick->ticket);
    for (std::size_t i = 0; i < taught.size(); ++i) faulted.ended(taught[i], i < 10 ? Outcome::Answered : Outcome::Refused);
    ASSERT_EQ(faulted.quota(), 10u);

    const auto cut = give(fault == Fault::NoConnection ? 10 : 7);
    std::vector<Lanes::Ticket> late;
    ASSERT_EQ(on_lane(cut, 1), cut.size());
    if (fault == Fault::NoConnection) {
      // The front closed it after its 10th; 4 were answered, and no connection comes.
      for (std::size_t i = 0; i < 4; ++i) faulted.ended(cut[i], Outcome::Answered);
      states.set(1, GRPC_CHANNEL_TRANSIENT_FAILURE);
      const auto failing = give(6);
      ASSERT_EQ(on_lane(failing, 1), 6u);
      for (const auto& t : failing) faulted.ended(t, Outcome::Failed);
      // The others of the closed connection are answered once the next one is there.
      late.assign(cut.begin() + 4, cut.end());
    } else {
      for (std::size_t i = 0; i < 3; ++i) faulted.ended(cut[i], Outcome::Answered);
      if (fault == Fault::ResetSeen) states.set(1, GRPC_CHANNEL_IDLE);
      for (std::size_t i = 3; i < cut.size(); ++i) faulted.ended(cut[i], Outcome::Failed);
    }
    states.set(1, GRPC_CHANNEL_READY);
    EXPECT_EQ(faulted.quota(), 10u);

    // The next connections, each at the front's pace: 10 given, 10 answered.
    std::uint64_t last = cut.front().connection;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const auto next = give(10);
      ASSERT_EQ(next.size(), 10u);
      EXPECT_EQ(on_lane(next, 1), 10u);
      for (const auto& t : next) {
        EXPECT_GT(t.connection, last);
        EXPECT_EQ(t.connection, next.front().connection);
      }
      last = next.front().connection;
      for (const auto& t : late) faulted.ended(t, Outcome::Answered);
      late.clear();
      for (const auto& t : next) faulted.ended(t, Outcome::Answered);
      EXPECT_EQ(faulted.quota(), 10u);
    }
  }
}

// Once two first lanes showed a limit of 8 streams, the lookups that the first lanes hold
// unwritten beyond it move to new lanes; those whose requests the transport wrote meanwhile (the
// move fails) stay where they are. Nothing is lost or counted twice: every lookup has one lane,
// the ones that stayed end on their first tickets, and once each ended once every lane is empty.
TEST_F(LanesTest, ALookupWrittenBeforeItCouldMoveStaysAndTheCountsHold) {
  using std::chrono::milliseconds;
  fake.set(0, GRPC_CHANNEL_READY);
  (void)start(kWindow);
  for (std::size_t lane = 1; lane < Lanes::kFirstLanes; ++lane) fake.set(lane, GRPC_CHANNEL_READY);
  std::map<std::size_t, std::size_t> on_lane;
  std::size_t unwritten = 0;
  for (Sending& sending : sendings) {
    const auto& ticket = sending.pick->ticket;
    ASSERT_TRUE(ticket.written);
    if (++on_lane[ticket.lane] <= 8) {
      ticket.written->set(now);
    } else {
      sending.written_meanwhile = unwritten++ % 2 == 0;
    }
  }
  const std::vector<Lanes::Pick> first_picks = [&] {
    std::vector<Lanes::Pick> picks;
    for (const Sending& sending : sendings) picks.push_back(*sending.pick);
    return picks;
  }();
  now += milliseconds(20);
  std::set<const Sending*> ended;
  for (const std::size_t lane : {1u, 2u}) {
    auto it = std::find_if(sendings.begin(), sendings.end(), [&](const Sending& s) { return s.pick->ticket.lane == lane; });
    lanes.ended(it->pick->ticket, Outcome::Answered);
    ended.insert(&*it);
  }
  ASSERT_EQ(lanes.streams(), 8u);
  EXPECT_EQ(lanes.size(), Lanes::kMaxLanes);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < sendings.size(); ++i) {
    const Sending& sending = sendings[i];
    ASSERT_TRUE(sending.pick);
    moved += sending.moves;
    if (sending.written_meanwhile || sending.moves == 0) {
      EXPECT_EQ(sending.moves, 0u);
      EXPECT_EQ(sending.pick->ticket.lane, first_picks[i].ticket.lane);
      EXPECT_EQ(sending.pick->ticket.written, first_picks[i].ticket.written);
    }
  }
  // The new lanes took their 8 each, only from lookups not written.
  EXPECT_EQ(moved, (Lanes::kMaxLanes - Lanes::kFirstLanes) * 8);
  EXPECT_EQ(lanes.waiting(), 0u);

  // Each ends once, on the ticket it has then (the room ends free lets more move meanwhile).
  for (Sending& sending : sendings) {
    if (ended.insert(&sending).second) lanes.ended(sending.pick->ticket, Outcome::Answered);
  }
  for (std::size_t lane = 0; lane < Lanes::kMaxLanes; ++lane) fake.set(lane, GRPC_CHANNEL_READY);
  std::set<std::size_t> lanes_taken;
  for (const auto& ticket : start(Lanes::kMaxLanes)) {
    EXPECT_EQ(ticket.load, 1u) << "lane " << ticket.lane << " kept a count";
    lanes_taken.insert(ticket.lane);
  }
  EXPECT_EQ(lanes_taken.size(), Lanes::kMaxLanes);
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

// A lookup whose request the transport has not written (here: its connection's TLS hand-shake
// never ends) is taken back and sent on another lane, where it is answered and rings its bell
// once; one whose request was written, or that has ended, stays where it is.
TEST(LaneCallMove, OnlyALookupNotYetWrittenMoves) {
  using namespace std::chrono_literals;
  static constexpr std::string_view kPath = "/r42.sdk.R42QueryService/GetIndexedAccount";
  r42::testing::SilentListener silent;
  r42::testing::FakeLedger ledger;
  ledger.on(kPath, [](const r42::testing::LedgerCall& call) {
    r42::testing::Reply reply = r42::testing::Reply::ok(r42::testing::ReplyMessage("answer"));
    if (call.request == "slow") reply.delay = 300ms;
    return reply;
  });
  const auto never_connects =
      grpc::CreateChannel("127.0.0.1:" + std::to_string(silent.port()), grpc::SslCredentials({}));
  const auto to_ledger = grpc::CreateChannel(ledger.address(), grpc::InsecureChannelCredentials());
  Lanes lanes(never_connects, [&] { return to_ledger; },
              [](grpc::Channel&, bool) { return GRPC_CHANNEL_READY; });
  detail::Driver driver(&lanes);
  lookups::Bell bell;
  const auto moved_to = [](std::shared_ptr<grpc::Channel> channel) {
    return Lanes::Pick{std::move(channel), Lanes::Ticket{.lane = 1, .written = std::make_shared<Lanes::Written>()}};
  };
  const auto written_within = [](const LaneCall& call, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!call.ticket().written->get() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return call.ticket().written->get().has_value();
  };
  const auto request = [](std::string bytes) {
    return std::make_shared<const detail::UnaryRequest>(nullptr, std::string(kPath), std::move(bytes), Metadata{},
                                                        std::chrono::system_clock::now() + 10s);
  };

  LaneCall held(lanes, driver, request("q"));
  held.tell(bell, 1);
  held.send();
  ASSERT_EQ(held.ticket().lane, 0u);
  EXPECT_FALSE(written_within(held, 100ms));
  Lanes::Waiter& held_waiter = held;
  EXPECT_TRUE(held_waiter.move(moved_to(to_ledger)));
  EXPECT_EQ(bell.take(std::chrono::steady_clock::now() + 10s), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(held.ticket().written->get());
  EXPECT_FALSE(held_waiter.move(moved_to(never_connects)));  // it has ended
  EXPECT_EQ(held.sent().wait(), "answer");
  held.ended(Lanes::Outcome::Answered);

  // Written to the ledger, which answers later: it stays.
  LaneCall slow(lanes, driver, request("slow"));
  slow.tell(bell, 2);
  slow.send();
  Lanes::Waiter& slow_waiter = slow;
  ASSERT_TRUE(slow_waiter.move(moved_to(to_ledger)));
  ASSERT_TRUE(written_within(slow, 5000ms));
  EXPECT_FALSE(slow_waiter.move(moved_to(never_connects)));
  EXPECT_EQ(bell.take(std::chrono::steady_clock::now() + 10s), std::vector<std::uint64_t>{2});
  EXPECT_EQ(slow.sent().wait(), "answer");
  slow.ended(Lanes::Outcome::Answered);
  // Nothing else rang: not the lookups' cancelled sendings.
  EXPECT_TRUE(bell.take(std::chrono::steady_clock::now() + 200ms).empty());
  EXPECT_EQ(ledger.calls().size(), 2u);
}

// A list that fails drops its lookups: those under way leave no count on their lanes, so that
// the next list of the client starts as the first did.
TEST_F(LanesTest, LookupsDroppedByAFailedListLeaveNoCountBehind) {
  fake.set(0, GRPC_CHANNEL_READY);
  {
    detail::Driver driver(&lanes);
    std::vector<std::unique_ptr<LaneCall>> list;
    for (std::size_t i = 0; i < kWindow + 2; ++i) {
      list.push_back(std::make_unique<LaneCall>(lanes, driver, lookup_request(std::chrono::seconds(60))));
      list.back()->send();
    }
    (void)list[0]->sent();
    list[0]->ended(Outcome::Answered);
  }
  EXPECT_EQ(lanes.waiting(), 0u);
  auto next = start(kWindow);
  for (std::size_t lane = 0; lane < Lanes::kFirstLanes; ++lane) {
    EXPECT_EQ(on_lane(next, lane), Lanes::kFirstShares[lane]) << lane;
  }
  for (const auto& ticket : next) EXPECT_LE(ticket.load, Lanes::kFirstShares[ticket.lane]);
}

// With a quota learned and a lookup of the list in line, the failed list first withdraws the
// lookups not yet sent: dropping the others then frees room (a connection given its quota with
// nothing under way is used up, and the lane's next one has room) that none of them takes.
TEST_F(LanesTest, AFailedListWithdrawsItsLookupsInLineBeforeItDropsTheOthers) {
  teach_quota_two();
  fake.set(1, GRPC_CHANNEL_READY);
  {
    detail::Driver driver(&lanes);
    std::vector<std::unique_ptr<LaneCall>> list;
    while (lanes.waiting() == 0 && list.size() < 100) {
      list.push_back(std::make_unique<LaneCall>(lanes, driver, lookup_request(std::chrono::seconds(60))));
      list.back()->send();
    }
    ASSERT_EQ(lanes.waiting(), 1u);
    const LaneCall& in_line = *list.back();
    for (auto& call : list) call->withdraw();
    EXPECT_EQ(lanes.waiting(), 0u);
    // Dropped front to back: the room each frees finds nobody in line, and the lookup that was
    // in it is never given a lane (every lane given counts the lookup it takes, itself among
    // them: a ticket's load of 0 is one never given).
    for (auto& call : list) {
      if (call.get() != &in_line) EXPECT_EQ(in_line.ticket().load, 0u) << "the withdrawn lookup was sent";
      call.reset();
      EXPECT_EQ(lanes.waiting(), 0u);
    }
  }
  EXPECT_EQ(lanes.quota(), 2u);
  EXPECT_EQ(lanes.waiting(), 0u);
}

}  // namespace
}  // namespace r42::sdk::rpc
